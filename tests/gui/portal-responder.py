#!/usr/bin/python3
# A stand-in for the desktop portal's Settings interface on a private session bus, for the dark
# mode tests: owns org.freedesktop.portal.Desktop and answers org.freedesktop.appearance
# color-scheme, then says READY on standard output and serves until killed.
#   portal-responder.py SCHEME        a current portal: ReadOne (one variant) and Read (two)
#   portal-responder.py SCHEME old    an older portal: Read only
#   portal-responder.py missing       a portal without the appearance settings
# Needs Debian's python3-dbus and python3-gi (run with /usr/bin/python3).
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.portal.Settings"


def answer(namespace, key, wraps):
    if sys.argv[1] == "missing" or (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
        raise dbus.exceptions.DBusException("Requested setting not found",
                                            name="org.freedesktop.portal.Error.NotFound")
    return dbus.UInt32(int(sys.argv[1]), variant_level=wraps)


class OlderSettings(dbus.service.Object):
    @dbus.service.method(IFACE, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        return answer(namespace, key, 2)


class Settings(OlderSettings):
    @dbus.service.method(IFACE, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        return answer(namespace, key, 1)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
kind = OlderSettings if sys.argv[2:] == ["old"] else Settings
service = kind(bus, "/org/freedesktop/portal/desktop")
# The stand-in before this one may not have let the name go yet.
while bus.request_name("org.freedesktop.portal.Desktop", dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
        dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    time.sleep(0.02)
print("READY", flush=True)
GLib.MainLoop().run()

// The dark title bar on Windows: the desktop window manager draws a window's frame dark when its
// immersive dark-mode attribute is on (attribute 20 from build 18985, 19 on the builds since
// 17763 that had it under that number; older builds have neither).
#include <windows.h>
// After windows.h:
#include <dwmapi.h>

#include <QVariant>
#include <QWidget>
#include <cwchar>

#include "gui/platform/DarkMode.h"

namespace {

// The system's build number, from the registry: the version calls answer for the version the
// program declares it knows, not the one it runs on.
DWORD WindowsBuild() {
  static const DWORD build = [] {
    wchar_t text[16] = {};
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentBuildNumber",
                     RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
      return DWORD{0};
    return static_cast<DWORD>(std::wcstoul(text, nullptr, 10));
  }();
  return build;
}

}  // namespace

void SetDarkTitleBar(QWidget* window) {
  const DWORD build = WindowsBuild();
  if (!window || build < 17763) return;
  const auto hwnd = reinterpret_cast<HWND>(window->winId());
  // Once per native window: a window whose native window is made again gets it again.
  const QVariant done = window->property("pnxDarkTitleBar");
  if (done.isValid() && done.toULongLong() == reinterpret_cast<quintptr>(hwnd)) return;
  window->setProperty("pnxDarkTitleBar", QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(hwnd)));
  if ((GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION) == 0) return;
  const DWORD attribute = build >= 18985 ? 20 : 19;
  const BOOL on = TRUE;
  DwmSetWindowAttribute(hwnd, attribute, &on, sizeof on);
}

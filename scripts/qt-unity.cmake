# Included into Qt's own configuration (CMAKE_PROJECT_INCLUDE) by scripts/windows-deps.sh, which
# builds Qt as a unity build: each target's sources are compiled in batches, one translation unit
# a batch, so Qt's large headers are parsed once a batch instead of once a file. A few sources do
# not survive being pasted together; they are compiled on their own, listed here with the reason.
# The usual ones: a file-local name defined in two files; a file that #undefs Qt's own macros or
# defines short macros of its own; and the macros of <windows.h> (ERROR, IN, OUT, ...) that a
# Windows-only file brings along into the files after it. The list is hashed into the name of the
# installed Qt, so a change of it builds Qt afresh.

# pnx_qt_alone(TARGET FILE...): FILEs (relative to TARGET's source folder) are compiled alone.
function(pnx_qt_alone target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  list(TRANSFORM ARGN PREPEND "${dir}/")
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

function(pnx_qt_unity_exclusions)
  # Small C libraries whose files share file-local names (zlib's gz_state, libjpeg's and pcre2's
  # tables and macros): built file by file.
  foreach(target BundledZLIB BundledLibjpeg BundledPcre2)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
  pnx_qt_alone(Core
    global/qlogging.cpp           # #undefs qDebug, qWarning, qFatal... for the files after it
    global/qglobal.cpp            # #undefs qFatal
    global/qrandom.cpp            # needs _CRT_RAND_S before the first <stdlib.h>
    time/qhijricalendar.cpp       # each calendar defines its own locale_data table
    time/qjalalicalendar.cpp
    time/qjuliancalendar.cpp
    time/qromancalendar.cpp
    time/qtimezoneprivate.cpp
    text/qlocale.cpp              # a static qIsUpper(char) beside qstring.cpp's inline one
    text/qunicodetools.cpp        # enumerators IN, ... that <windows.h> defines as macros
    serialization/qxmlstream.cpp  # enumerators ERROR, ... likewise
    serialization/qxmlstreamgrammar.cpp
    serialization/qcborstreamwriter.cpp  # includes tinycbor with settings of its own
    io/qurlquery.cpp              # macros decode, leave, encode
    io/qurlrecode.cpp
    kernel/qmetaobjectbuilder.cpp # a static priv() beside qmetaobject.cpp's
    io/qfile.cpp                  # #define tr(X) as plain Latin-1, which would reach the files
    io/qfiledevice.cpp            # after them (untranslated messages)
    io/qtemporaryfile.cpp
  )
  pnx_qt_alone(Gui
    kernel/qplatformthemefactory.cpp       # each has a global static named loader
    kernel/qplatformintegrationfactory.cpp
    kernel/qgenericpluginfactory.cpp
    kernel/qplatforminputcontextfactory.cpp
    image/qimagereaderwriterhelpers.cpp
    accessible/qaccessible.cpp
    kernel/qwindowsysteminterface.cpp      # defines QTest::createTouchDevice with a default
    image/qpixmapcache.cpp                 # defines Q_TEST_QPIXMAPCACHE before its header
    opengl/qopengl.cpp                     # an enum Operator beside qdrawhelper_p.h's struct
    text/qtextmarkdownwriter.cpp           # a static Space beside the markdown importer's
    util/qpkmhandler.cpp                   # a static headerSize beside qktxhandler.cpp's
    text/windows/qwindowsfontengine.cpp    # a struct OS2Table beside the font database's
    painting/qpagesize.cpp                 # enumerators DMPAPER_... that <windows.h> defines
  )
  pnx_qt_alone(Widgets
    dialogs/qsidebar.cpp                   # QUrlModel::UrlRole, which qfiledialog_p.h #defines
    dialogs/qmessagebox.cpp                # an enum Button beside qabstractspinbox_p.h's
    # A static childWidgets(); simplewidgets.cpp declares qaccessiblewidgets.cpp's extern one and
    # would silently get this one when they share a batch.
    accessible/qaccessiblewidget.cpp
  )
  pnx_qt_alone(QWindowsIntegrationPlugin
    qwindowsdialoghelpers.cpp              # an operator<< for GUID beside qwindowswindow.cpp's
    qwindowsmousehandler.cpp               # a struct MouseEvent beside the pointer handler's
    qwindowsmenu.cpp                       # declares qt_pixmapToWinHBITMAP with a default again
  )
  pnx_qt_alone(Test
    qteamcitylogger.cpp                    # a static incidentType2String beside the plain logger's
  )
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL pnx_qt_unity_exclusions)

# The engine's tests for Windows, cross-built and run under Wine. tests/CMakeLists.txt includes
# this file on Windows instead of its own body; the tool and loop-device filters of each area are
# read from there, so that they live in one place, and the tests that exercise Linux-only
# facilities are left out here, in one place too.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
# The test programs (GoogleTest, the support code and the tests) are compiled at -O1, the code they
# test at the build's -O3: their sources are mostly assertions and fixtures, and -O1 compiles them in
# two thirds of the processor time. -O0 compiles them no faster, and it emits every inline function
# in a section of its own, which MinGW's ld links slowly.
add_compile_options(-O1)
add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Sources that use Linux facilities (fork, flock, xattrs, signals, /proc, loop devices, the
# tools' own output) are not built for Windows.
set(PNX_WINDOWS_SKIPPED_SOURCES
  core/ImageFileTest.cpp core/PlatformTest.cpp core/HiddenCreateTest.cpp
  image/ContainerTest.cpp image/OpenTest.cpp image/RawTest.cpp
  fs/ApfsTest.cpp fs/NtfsTest.cpp fs/XfsTest.cpp
  app/AppFakes.cpp app/FinderTest.cpp app/KillHarness.cpp app/ReplaceTest.cpp app/TrimTest.cpp
  app/JobsTest.cpp app/RebuildTest.cpp app/VmdkSplitTrimTest.cpp app/QemuOpensTest.cpp app/RealFsTest.cpp app/ReportTest.cpp
  app/SwapSafetyTest.cpp app/WriterLeaseTest.cpp app/LeaseBreakTest.cpp app/RenameOverTest.cpp app/NoHolesTest.cpp
  app/ServedFolderTest.cpp app/KilledCreateTest.cpp app/KilledCopyTest.cpp app/TrimTogetherTest.cpp
  app/OwnMountsTest.cpp
  # The desktop half's Linux services (local socket, D-Bus, GTK settings, file modes); the Windows
  # ones have their own tests in windows/gui.
  gui/InstanceTest.cpp gui/OSUtilTest.cpp gui/PortalTest.cpp gui/SchemeTest.cpp gui/SettingsTest.cpp)
# Tests of the built sources that check Linux behaviour (modes, "/" paths, du figures), by
# GoogleTest filter. The pointer tests of the tree's cursor, of its owner-drawn hint and of the
# view's scroll bar fail under Wine: the hovering and dragging they simulate does not reliably
# reach the widget there.
set(PNX_WINDOWS_SKIPPED_TESTS "BriselEvents.CursorAndScrollBarEvents:BriselHints.DrawTreePaintsItsOwnerDrawnHint:HtmlView.TheScrollBarFadesOutUnlessThePointerRestsOnIt:HtmlView.ThumbDragKeepsTheGrabPointAndATrackPressPages")

set(PNX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# Wine names Unix files in the character set of the locale it runs in: started without one (the C
# locale, as a service starts CI), it has ASCII only and calls every name beyond it an invalid name.
set(_wine_env "WINEPREFIX=${PNX_WINE_PREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=" "LC_ALL=C.UTF-8"
  "PNX_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "PNX_BINARY_DIR=${PROJECT_BINARY_DIR}" "PNX_UNIT_TEST=1"
  "PNX_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}"
  # The Linux programs the black-box runs compare with see the fonts every test sees.
  "FONTCONFIG_FILE=${PROJECT_SOURCE_DIR}/tests/support/fonts.conf")
# Wine makes its prefix on first use; the tests wait for that once, and its server stays up until
# the last of them ended.
add_test(NAME windows.prefix COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-server.sh start)
set_tests_properties(windows.prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${_wine_env}" TIMEOUT 300
  LABELS windows)
add_test(NAME windows.prefix-end COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-server.sh stop)
set_tests_properties(windows.prefix-end PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${_wine_env}" TIMEOUT 60
  LABELS windows)

add_library(pnx_testsupport STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/TestSupport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/TestRun.cpp ${CMAKE_CURRENT_SOURCE_DIR}/windows/TestSupport.Win32.cpp)
target_include_directories(pnx_testsupport PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pnx_testsupport PUBLIC pnx_core gtest)
# The main program the Linux test programs have: a run whose tests were skipped in part or whole,
# none failing, exits with 77 (tests/support/TestRun.h), and every test below takes that code for
# a skip, so that a skipped test shows as skipped here too, never as passed.
add_library(pnx_testmain STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/TestMain.cpp)
target_link_libraries(pnx_testmain PUBLIC pnx_testsupport)

file(READ ${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt _linux_tests)

# The filter of one group (TOOL or LOOP) of an area, as tests/CMakeLists.txt gives it.
function(pnx_windows_filter area group out)
  set(_f "")
  if(_linux_tests MATCHES "pnx_(ui_)?test_area\\(${area} [^\"]*${group}[ \n]+\"([^\"]*)\"")
    set(_f "${CMAKE_MATCH_2}")
  endif()
  if(group STREQUAL "LOOP" AND _linux_tests MATCHES "pnx_test_area\\(${area} [^\"]*\"[^\"]*\"[ \n]+LOOP[ \n]+\"([^\"]*)\"")
    set(_f "${CMAKE_MATCH_1}")
  elseif(group STREQUAL "LOOP")
    set(_f "")
  endif()
  set(${out} "${_f}" PARENT_SCOPE)
endfunction()

# One program an area, run once under Wine with every unit test of it (a Wine process costs
# seconds to start under load, too much for the Linux side's process per suite). Its output names
# every test as it ends, so that scripts/skipped-tests.py finds each skipped one with its reason.
# QT: a test program of the desktop half, which runs a QApplication on the Windows platform and so
# needs an X display.
function(pnx_windows_area area)
  cmake_parse_arguments(PARSE_ARGV 1 W "QT" "" "")
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
  foreach(_skip ${PNX_WINDOWS_SKIPPED_SOURCES})
    list(REMOVE_ITEM _src ${CMAKE_CURRENT_SOURCE_DIR}/${_skip})
  endforeach()
  if(NOT _src)
    return()
  endif()
  string(REPLACE "/" "_" _name ${area})
  add_executable(test_${_name} ${_src})
  if(W_QT)
    target_link_libraries(test_${_name} PRIVATE pnx_testsupport pnx_qttestmain ${W_UNPARSED_ARGUMENTS})
    set_target_properties(test_${_name} PROPERTIES AUTOMOC ON)
    set(_fixtures winex)
    set(_env ${_wine_x_env})
    set(_run bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-x.sh run)
  else()
    target_link_libraries(test_${_name} PRIVATE pnx_testmain ${W_UNPARSED_ARGUMENTS})
    set(_fixtures wine)
    set(_env ${_wine_env})
    set(_run ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  target_compile_definitions(test_${_name} PRIVATE PNX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  pnx_windows_filter(${area} TOOL _tool)
  pnx_windows_filter(${area} LOOP _loop)
  set(_exclude "")
  foreach(_part "${_tool}" "${_loop}" "${PNX_WINDOWS_SKIPPED_TESTS}")
    if(_part)
      string(APPEND _exclude ":${_part}")
    endif()
  endforeach()
  set(_filter "*")
  if(_exclude)
    string(SUBSTRING "${_exclude}" 1 -1 _exclude)
    set(_filter "*-${_exclude}")
  endif()
  add_test(NAME windows.${_name} COMMAND ${_run} $<TARGET_FILE:test_${_name}> --gtest_filter=${_filter})
  set_tests_properties(windows.${_name} PROPERTIES FIXTURES_REQUIRED "${_fixtures}" ENVIRONMENT "${_env}"
    TIMEOUT 600 LABELS windows SKIP_RETURN_CODE 77)
endfunction()

pnx_windows_area(core pnx_core)
pnx_windows_area(image pnx_image)
pnx_windows_area(disk pnx_volume)
pnx_windows_area(fs pnx_volume)
pnx_windows_area(app pnx_app)

if(PNX_GUI)
  # The desktop half's tests run on Wine's own X display: a private Xvfb and a Wine prefix of
  # their own, so that the prefix's desktop belongs to that display (a prefix first started
  # without one would keep drawing nowhere).
  set(_wine_x_env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-x" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
    "LC_ALL=C.UTF-8"
    "PNX_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "PNX_BINARY_DIR=${PROJECT_BINARY_DIR}" "PNX_UNIT_TEST=1"
    "PNX_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}" "FONTCONFIG_FILE=${PROJECT_SOURCE_DIR}/tests/support/fonts.conf")
  add_test(NAME windows.display COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-x.sh start)
  set_tests_properties(windows.display PROPERTIES FIXTURES_SETUP winex ENVIRONMENT "${_wine_x_env}" TIMEOUT 300
    LABELS windows)
  add_test(NAME windows.display-end COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-x.sh stop)
  set_tests_properties(windows.display-end PROPERTIES FIXTURES_CLEANUP winex ENVIRONMENT "${_wine_x_env}" TIMEOUT 60
    LABELS windows)

  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
  add_library(pnx_qttestmain STATIC ${CMAKE_CURRENT_SOURCE_DIR}/windows/QtTestMain.Win32.cpp)
  target_link_libraries(pnx_qttestmain PUBLIC Qt6::Widgets Qt6::Test pnx_testsupport)
  pnx_windows_area(orlix/images pnx_orlix_images)
  pnx_windows_area(tree QT pnx_uitree)
  pnx_windows_area(orlix/dom QT pnx_orlix)
  pnx_windows_area(orlix/css QT pnx_orlix)
  pnx_windows_area(orlix/layout QT pnx_orlix)
  pnx_windows_area(orlix/paint QT pnx_orlix)
  pnx_windows_area(orlix/svg QT pnx_orlix)
  pnx_windows_area(orlix/view QT pnx_orlix)
  target_sources(test_orlix_view PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/orlix/view/ViewTest.qrc)
  set_target_properties(test_orlix_view PROPERTIES AUTORCC ON)
  pnx_windows_area(gui QT pnx_gui)
  # The named pipe, the install mutexes and the registry's theme, between real processes.
  add_executable(test_windows_gui ${CMAKE_CURRENT_SOURCE_DIR}/windows/gui/GuiPlatformWin32Test.cpp)
  target_link_libraries(test_windows_gui PRIVATE pnx_testsupport pnx_qttestmain pnx_gui)
  add_executable(gui_instance_probe ${CMAKE_CURRENT_SOURCE_DIR}/gui/probe/InstanceProbe.cpp)
  target_link_libraries(gui_instance_probe PRIVATE pnx_gui)
  add_dependencies(test_windows_gui gui_instance_probe)
  target_compile_definitions(test_windows_gui PRIVATE PNX_INSTANCE_PROBE="$<TARGET_FILE:gui_instance_probe>")
  add_test(NAME windows.gui-platform COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-x.sh run
    $<TARGET_FILE:test_windows_gui>)
  set_tests_properties(windows.gui-platform PROPERTIES FIXTURES_REQUIRED winex ENVIRONMENT "${_wine_x_env}"
    TIMEOUT 300 LABELS windows RESOURCE_LOCK wine-theme SKIP_RETURN_CODE 77)

  # The black-box runs: Orlix's render against the Linux one, and the desktop program driven
  # with xdotool (both write their pictures under the build folder). The desktop run owns the
  # display and ends Wine's server between its two themes, so it runs alone.
  add_test(NAME windows.orlix-render COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/orlix-render-wine.sh
    $<TARGET_FILE:orlix-tool>)
  set_tests_properties(windows.orlix-render PROPERTIES FIXTURES_REQUIRED winex ENVIRONMENT "${_wine_x_env}"
    TIMEOUT 300 LABELS windows)
  add_test(NAME windows.palinxgui COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/palinxgui-wine.sh
    $<TARGET_FILE:palinxgui>)
  set_tests_properties(windows.palinxgui PROPERTIES FIXTURES_REQUIRED winex ENVIRONMENT "${_wine_x_env}"
    TIMEOUT 600 LABELS windows RESOURCE_LOCK wine-theme RUN_SERIAL TRUE)
endif()

# What the Win32 platform layer promises beyond the Linux one.
add_executable(test_windows_platform ${CMAKE_CURRENT_SOURCE_DIR}/windows/platform/PlatformWin32Test.cpp)
target_link_libraries(test_windows_platform PRIVATE pnx_testmain pnx_platform)
add_test(NAME windows.platform COMMAND test_windows_platform)
set_tests_properties(windows.platform PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${_wine_env}" TIMEOUT 300
  LABELS windows SKIP_RETURN_CODE 77)

# What keeps other programs from writing a trim's source, over an image the Linux tools made.
add_executable(test_windows_lease ${CMAKE_CURRENT_SOURCE_DIR}/windows/app/LeaseWin32Test.cpp)
target_link_libraries(test_windows_lease PRIVATE pnx_testmain pnx_app)
add_test(NAME windows.lease COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/lease-wine.sh
  $<TARGET_FILE:test_windows_lease>)
set_tests_properties(windows.lease PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${_wine_env}" TIMEOUT 300
  LABELS windows SKIP_RETURN_CODE 77)

# The black-box run of palinx.exe over images the Linux tools made.
add_executable(hold-exclusive ${CMAKE_CURRENT_SOURCE_DIR}/windows/hold-exclusive.cpp)
target_link_options(hold-exclusive PRIVATE -municode)
add_test(NAME windows.palinx COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/palinx-wine.sh
  $<TARGET_FILE:palinx> $<TARGET_FILE:hold-exclusive>)
set_tests_properties(windows.palinx PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${_wine_env}" TIMEOUT 900
  LABELS windows)

# The Windows build compiles its sources several to a unit too, with sources of its own (the Win32
# platform layer and test support): the same check of private names, over this build folder.
add_test(NAME windows.private-names COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/unity/private-names.test.sh)
set_tests_properties(windows.private-names PROPERTIES ENVIRONMENT "PNX_BINARY_DIR=${PROJECT_BINARY_DIR}"
  TIMEOUT 300 LABELS windows)

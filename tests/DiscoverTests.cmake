# Run after a test program is built (cmake -D EXE=<program> -D CONFIG=<file> -P DiscoverTests.cmake):
# lists its tests and writes the CTest file that registers them. CONFIG sets PROGRAM, OUT, GROUPS
# (unit, tool, tool-loop), FILTER_<group> (a GoogleTest filter selecting the group), ENV (a list),
# UNIT_TIMEOUT, TOOL_TIMEOUT, LONG_SUITES (unit suites held to TOOL_TIMEOUT) and WORKDIR.
#
# A process costs far more than most unit tests (the sanitizers' start-up and leak check take a
# good part of a second under load), so the unit tests run one process per suite, named
# "<program>:<suite>"; GoogleTest's own output names each failed test. Tool tests run one process
# per test, named "<suite>.<test>", except the cases of a parameterised table, which share the
# fixture their suite makes once and run as one entry per table, like a unit suite.
cmake_minimum_required(VERSION 3.20)
include(${CONFIG})

function(list_tests filter out)
  execute_process(COMMAND "${EXE}" --gtest_list_tests "--gtest_filter=${filter}"
    WORKING_DIRECTORY "${WORKDIR}"
    OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc TIMEOUT 120)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${EXE} failed (${_rc}):\n${_out}\n${_err}")
  endif()
  set(_tests "")
  set(_suite "")
  string(REPLACE ";" "\\;" _out "${_out}")
  string(REPLACE "\n" ";" _lines "${_out}")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE " +#.*" "" _line "${_line}")
    if(_line MATCHES "^([^ ]+)\\.$")
      set(_suite "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^  ([^ ]+)$")
      set(_test "${_suite}.${CMAKE_MATCH_1}")
      if(NOT _test MATCHES "DISABLED_")
        list(APPEND _tests "${_test}")
      endif()
    endif()
  endforeach()
  set(${out} "${_tests}" PARENT_SCOPE)
endfunction()

# The suite of a test name: everything before the last "." that comes before any "/" of a case
# name ("Prefix/Suite.Test/Case" -> "Prefix/Suite").
function(suite_of test out)
  string(REGEX MATCH "^[^.]*" _suite "${test}")
  set(${out} "${_suite}" PARENT_SCOPE)
endfunction()

# How many tests each suite has in all.
list_tests("*" _all)
foreach(_test IN LISTS _all)
  suite_of("${_test}" _suite)
  string(MAKE_C_IDENTIFIER "${_suite}" _id)
  if(NOT DEFINED _count_${_id})
    set(_count_${_id} 0)
  endif()
  math(EXPR _count_${_id} "${_count_${_id}} + 1")
endforeach()

set(_file "")
set(_names "")
foreach(_group IN LISTS GROUPS)
  list_tests("${FILTER_${_group}}" _tests)
  # Tool tests take seconds to a minute, unit suites about one: a run without timings of its own
  # (a fresh clone) starts the tool tests first, and the unit suites fill the cores at the end.
  # A program whose selected tests were skipped, none failing, exits with 77 (RunAllTests).
  set(_props LABELS ${_group} TIMEOUT ${TOOL_TIMEOUT} COST 5 SKIP_RETURN_CODE 77)
  set(_env ${ENV})
  if(_group STREQUAL "unit")
    set(_props LABELS unit TIMEOUT ${UNIT_TIMEOUT} SKIP_RETURN_CODE 77)
    list(APPEND _env "PNX_UNIT_TEST=1")
  elseif(_group STREQUAL "tool-loop")
    list(APPEND _props RESOURCE_LOCK loop-devices)
  endif()
  string(JOIN " " _props ${_props})

  # Entries: a suite (unit tests, tables) or a single test.
  set(_suites "")
  foreach(_test IN LISTS _tests)
    suite_of("${_test}" _suite)
    if(_group STREQUAL "unit" OR _suite MATCHES "/")
      string(MAKE_C_IDENTIFIER "${_suite}" _id)
      if(NOT DEFINED _members_${_id})
        list(APPEND _suites "${_suite}")
        set(_members_${_id} "")
      endif()
      list(APPEND _members_${_id} "${_test}")
    else()
      list(APPEND _names "${_test}")
      string(APPEND _file "add_test([==[${_test}]==] \"${EXE}\" [==[--gtest_filter=${_test}]==])\n"
        "set_tests_properties([==[${_test}]==] PROPERTIES ${_props} "
        "WORKING_DIRECTORY [==[${WORKDIR}]==] ENVIRONMENT [==[${_env}]==])\n")
    endif()
  endforeach()
  # A suite whose tests all fall in this group runs as "Suite.*", else by its tests' names.
  foreach(_suite IN LISTS _suites)
    string(MAKE_C_IDENTIFIER "${_suite}" _id)
    list(LENGTH _members_${_id} _n)
    if(_n EQUAL _count_${_id})
      set(_filter "${_suite}.*")
    else()
      string(JOIN ":" _filter ${_members_${_id}})
    endif()
    set(_name "${PROGRAM}:${_suite}")
    if(_name IN_LIST _names)
      set(_name "${_name}:${_group}")
    endif()
    list(APPEND _names "${_name}")
    set(_suite_props "${_props}")
    if(_group STREQUAL "unit" AND _suite IN_LIST LONG_SUITES)
      # A property named again takes the later value. Started among the tool tests, so that a
      # fresh clone's run does not end on one of them.
      string(APPEND _suite_props " TIMEOUT ${TOOL_TIMEOUT} COST 60")
    endif()
    string(APPEND _file "add_test([==[${_name}]==] \"${EXE}\" [==[--gtest_filter=${_filter}]==])\n"
      "set_tests_properties([==[${_name}]==] PROPERTIES ${_suite_props} "
      "WORKING_DIRECTORY [==[${WORKDIR}]==] ENVIRONMENT [==[${_env}]==])\n")
    unset(_members_${_id})
  endforeach()
endforeach()
file(WRITE "${OUT}" "${_file}")

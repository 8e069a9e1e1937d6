# rivno_module(<name> [NAMESPACE <ns>] [CHAIN <chain name>] [DEPS ...] [PRIVATE_DEPS ...])
# One static library per module namespace, from every .cpp in the module's
# folder; headers sit beside the sources and are included as
# <module/header.h> from lib/. A module with string tables (strings/*.txt)
# gets a generated <module>/istring.h with its <ns>::internal::istring class.
function(rivno_module name)
  cmake_parse_arguments(M "" "NAMESPACE;CHAIN" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB tables CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/strings/*.txt")
  set(generated)
  if(tables)
    if(NOT M_NAMESPACE)
      set(M_NAMESPACE ${name})
    endif()
    if(NOT M_CHAIN)
      set(M_CHAIN ${name})
    endif()
    set(outDir "${CMAKE_BINARY_DIR}/generated/${name}")
    file(MAKE_DIRECTORY "${outDir}")
    add_custom_command(
      OUTPUT "${outDir}/istring.h" "${outDir}/istringTable.cpp"
      COMMAND stringTableGen ${M_NAMESPACE} ${M_CHAIN} "${name}/istring.h"
              "${outDir}/istring.h" "${outDir}/istringTable.cpp" ${tables}
      DEPENDS stringTableGen ${tables}
      COMMENT "String table of ${name}"
      VERBATIM)
    set(generated "${outDir}/istring.h" "${outDir}/istringTable.cpp")
  endif()
  if(NOT sources AND NOT generated)
    # A module still without sources of its own.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/lib" "${PROJECT_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
    target_link_libraries(${name} INTERFACE ${M_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources} ${generated})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/lib" "${PROJECT_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  if(tables)
    target_link_libraries(${name} PUBLIC i18n)
  endif()
  # A module's static registries (message groups, statistics, defaults) sit
  # in registries.cpp, which nothing else refers to: the linker would leave
  # it out of a static library's users. Asking for its marker symbol keeps it.
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/registries.cpp")
    target_link_options(${name} INTERFACE "LINKER:--undefined=rivno_registries_${name}")
  endif()
endfunction()

set(RIVNO_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
file(MAKE_DIRECTORY "${RIVNO_TEST_HOME}" "${RIVNO_TEST_HOME}/lock")
set(RIVNO_TEST_ENVIRONMENT
  "HOME=${RIVNO_TEST_HOME}"
  "XDG_CONFIG_HOME=${RIVNO_TEST_HOME}/.config"
  "XDG_DATA_HOME=${RIVNO_TEST_HOME}/.local/share"
  "RIVNO_LOCK_DIR=${RIVNO_TEST_HOME}/lock"
  "RIVNO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# Modules whose code runs threads of its own or is shared between threads:
# their tests also carry the label "threads" and are the ones built and run
# under ThreadSanitizer (RIVNO_TSAN), where a race shows even when the final
# values happen to come out right.
set(RIVNO_THREADED_MODULES platform misc events xlog tools config xsqlite net
    archive archive2 channels jobs download search feedEngine sync uiLib adminCore)

# Every test program built in this tree, so that a pass that runs only some
# labels can build only what it runs (the target "rivno_test_programs").
set_property(GLOBAL PROPERTY RIVNO_TEST_PROGRAMS "")

# Precompiled headers (RIVNO_PCH): the outside headers that nearly every
# source of the tests and of the interface reads, parsed once per build
# instead of once per source (a second or more each under the sanitizers).
# Only standard, GoogleTest and Qt headers: our own change too often.
set(RIVNO_PCH_STANDARD <algorithm> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory>
    <mutex> <optional> <set> <sstream> <string> <thread> <vector>)
set(RIVNO_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
set(RIVNO_PCH_QT <QApplication> <QWidget> <QLabel> <QLineEdit> <QPushButton> <QComboBox> <QTreeWidget>
    <QHeaderView> <QAction> <QMenu> <QDialog> <QPainter> <QKeyEvent> <QMouseEvent> <QTimer> <QPointer>)

# rivno_pch_launcher(<target>): the compiles of a target that makes its own
# precompiled header go through cmake/pchLauncher.sh (see there why).
function(rivno_pch_launcher target)
  set(launcher sh "${PROJECT_SOURCE_DIR}/cmake/pchLauncher.sh")
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
endfunction()

# Cases per CTest test: a suite with more cases is run as several shares, so
# that one long suite does not hold the run up on a machine with many cores.
set(RIVNO_CASES_PER_TEST 24)

# rivno_register_suites(<target> <labels> <environment>)
# Registers a GoogleTest program with CTest as one test per suite, named
# "<program>.<suite>" (a large suite as "<program>.<suite>/<k>of<n>"). The
# suites are listed after each link (cmake/gtestSuites.cmake); the file read
# by CTest turns the list into tests. Labels and environment are lists;
# arguments after them are a command that runs the program (the program and
# its filter are appended to it), such as xvfb-run for tests on an X server.
function(rivno_register_suites target labels environment)
  set(launcher "")
  foreach(word IN LISTS ARGN)
    string(APPEND launcher " [==[${word}]==]")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY RIVNO_TEST_PROGRAMS ${target})
  set(suiteFile "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DTEST_EXECUTABLE=$<TARGET_FILE:${target}>" "-DOUTPUT=${suiteFile}"
            -P "${PROJECT_SOURCE_DIR}/cmake/gtestSuites.cmake"
    VERBATIM)
  string(REGEX REPLACE "^test_" "" program "${target}")
  set(includeFile "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  file(WRITE "${includeFile}"
"set(rivno_program [==[${CMAKE_BINARY_DIR}/tests/${target}]==])
set(rivno_launcher${launcher})
if(NOT EXISTS [==[${suiteFile}]==])
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
set(rivno_suites)
include([==[${suiteFile}]==])
foreach(rivno_suite IN LISTS rivno_suites)
  set(rivno_cases \"\${rivno_cases_\${rivno_suite}}\")
  list(LENGTH rivno_cases rivno_count)
  math(EXPR rivno_shares \"(\${rivno_count} + ${RIVNO_CASES_PER_TEST} - 1) / ${RIVNO_CASES_PER_TEST}\")
  set(rivno_tests)
  if(rivno_shares LESS_EQUAL 1)
    set(rivno_name \"${program}.\${rivno_suite}\")
    add_test(\"\${rivno_name}\" \${rivno_launcher} \"\${rivno_program}\" \"--gtest_filter=\${rivno_suite}.*\")
    list(APPEND rivno_tests \"\${rivno_name}\")
  else()
    math(EXPR rivno_last \"\${rivno_shares} - 1\")
    foreach(rivno_share RANGE \${rivno_last})
      math(EXPR rivno_first \"\${rivno_share} * \${rivno_count} / \${rivno_shares}\")
      math(EXPR rivno_end \"(\${rivno_share} + 1) * \${rivno_count} / \${rivno_shares} - 1\")
      set(rivno_filter)
      foreach(rivno_index RANGE \${rivno_first} \${rivno_end})
        list(GET rivno_cases \${rivno_index} rivno_case)
        list(APPEND rivno_filter \"\${rivno_suite}.\${rivno_case}\")
      endforeach()
      string(REPLACE \";\" \":\" rivno_filter \"\${rivno_filter}\")
      math(EXPR rivno_number \"\${rivno_share} + 1\")
      set(rivno_name \"${program}.\${rivno_suite}/\${rivno_number}of\${rivno_shares}\")
      add_test(\"\${rivno_name}\" \${rivno_launcher} \"\${rivno_program}\" \"--gtest_filter=\${rivno_filter}\")
      list(APPEND rivno_tests \"\${rivno_name}\")
    endforeach()
  endif()
  # The watchdog in each program names a case that hangs (300 s); this
  # limit only catches a program that hangs outside any case.
  set_tests_properties(\${rivno_tests} PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${environment}\" TIMEOUT 900)
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${includeFile}")
endfunction()

# rivno_test_program(<target> SOURCES ... [LIBRARIES ...] LABELS ...)
# A GoogleTest program with the tests' common parts (lib/testing, the
# precompiled header, the tests folder), registered suite by suite.
function(rivno_test_program target)
  cmake_parse_arguments(P "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${target} ${P_SOURCES})
  target_link_libraries(${target} PRIVATE ${P_LIBRARIES} rivno_testing GTest::gmock GTest::gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  if(RIVNO_PCH)
    # One header for every test program, made by a target of its own so
    # that no test program waits for another's sources.
    if(NOT TARGET rivno_test_pch)
      add_library(rivno_test_pch OBJECT "${PROJECT_SOURCE_DIR}/lib/testing/testPch.cpp")
      target_link_libraries(rivno_test_pch PRIVATE GTest::gmock GTest::gtest)
      target_precompile_headers(rivno_test_pch PRIVATE ${RIVNO_PCH_STANDARD} ${RIVNO_PCH_GTEST})
      rivno_pch_launcher(rivno_test_pch)
    endif()
    target_precompile_headers(${target} REUSE_FROM rivno_test_pch)
  endif()
  # The test programs set up their own temporary profile (lib/testing).
  rivno_register_suites(${target} "${P_LABELS}" "")
endfunction()

# rivno_tests(<module> [DEPS ...])
# A GoogleTest program of every tests/*.cpp of the module, registered with
# CTest suite by suite and labelled with the module's name.
function(rivno_tests module)
  if(NOT RIVNO_TESTS)
    return()
  endif()
  set(threaded FALSE)
  if(module IN_LIST RIVNO_THREADED_MODULES)
    set(threaded TRUE)
  elseif(RIVNO_TSAN)
    return()
  endif()
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(labels ${module})
  if(threaded)
    list(APPEND labels threads)
  endif()
  rivno_test_program(test_${module} SOURCES ${sources} LIBRARIES ${module} ${T_DEPS} LABELS ${labels})
endfunction()

# rivno_gui_tests(<label> <library> [<tests folder glob>...])
# The widget tests of a GUI library: one GoogleTest program of its
# tests/*.cpp (or of the folders given, relative to the calling folder or
# absolute: pellard/tests, the interface's harness, serves every library on
# pellard) with a main that makes the QApplication, run on Qt's
# offscreen platform with a fixed scale, Qt's own leaks suppressed for
# LeakSanitizer, and screenshots written under the build folder. Qt is not
# built with ThreadSanitizer, so the program is left out of that pass.
set(RIVNO_SCREENSHOT_DIR "${CMAKE_BINARY_DIR}/screenshots")
function(rivno_gui_tests label library)
  if(NOT RIVNO_TESTS OR RIVNO_TSAN)
    return()
  endif()
  set(folders ${ARGN})
  if(NOT folders)
    set(folders tests)
  endif()
  set(sources)
  foreach(folder IN LISTS folders)
    if(NOT IS_ABSOLUTE "${folder}")
      set(folder "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
    endif()
    file(GLOB found CONFIGURE_DEPENDS "${folder}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  set(target test_${label})
  add_executable(${target} ${sources})
  set_target_properties(${target} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${library} rivno_testing Qt6::Test GTest::gmock GTest::gtest)
  if(RIVNO_PCH)
    target_precompile_headers(${target} PRIVATE ${RIVNO_PCH_STANDARD} ${RIVNO_PCH_QT} <QTest> ${RIVNO_PCH_GTEST})
    rivno_pch_launcher(${target})
  endif()
  file(MAKE_DIRECTORY "${RIVNO_SCREENSHOT_DIR}")
  set(environment
    "QT_QPA_PLATFORM=offscreen"
    "QT_SCALE_FACTOR=1"
    "RIVNO_SCREENSHOT_DIR=${RIVNO_SCREENSHOT_DIR}"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/qt-lsan.supp:print_suppressions=0")
  rivno_register_suites(${target} "${label}" "${environment}")
endfunction()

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
file(MAKE_DIRECTORY "${RIVNO_TEST_HOME}")
set(RIVNO_TEST_ENVIRONMENT
  "HOME=${RIVNO_TEST_HOME}"
  "XDG_CONFIG_HOME=${RIVNO_TEST_HOME}/.config"
  "XDG_DATA_HOME=${RIVNO_TEST_HOME}/.local/share"
  "RIVNO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# Modules whose code runs threads of its own or is shared between threads:
# their tests also carry the label "threads" and are the ones built and run
# under ThreadSanitizer (RIVNO_TSAN), where a race shows even when the final
# values happen to come out right.
set(RIVNO_THREADED_MODULES platform misc events xlog tools config xsqlite net
    archive archive2 channels jobs download search feedEngine sync uiLib)

# rivno_tests(<module> [DEPS ...])
# A GoogleTest program of every tests/*.cpp of the module, discovered by
# CTest and labelled with the module's name.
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
  set(target test_${module})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${module} rivno_testing ${T_DEPS} GTest::gmock GTest::gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  # The test programs set up their own temporary profile (lib/testing).
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${module}
    DISCOVERY_TIMEOUT 60)
  if(threaded)
    # The discovery script passes properties on as separate words, so a
    # second label cannot go through it; a file read after its list of
    # tests sets both.
    set(labelFile "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
    file(WRITE "${labelFile}"
      "if(DEFINED ${target}_TESTS)\n"
      "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${module};threads\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labelFile}")
  endif()
endfunction()

# rivno_gui_tests(<label> <library>)
# The widget tests of a GUI library: one GoogleTest program of its
# tests/*.cpp with its own main (it makes the QApplication), run on Qt's
# offscreen platform with a fixed scale, Qt's own leaks suppressed for
# LeakSanitizer, and screenshots written under the build folder. Qt is not
# built with ThreadSanitizer, so the program is left out of that pass.
set(RIVNO_SCREENSHOT_DIR "${CMAKE_BINARY_DIR}/screenshots")
function(rivno_gui_tests label library)
  if(NOT RIVNO_TESTS OR RIVNO_TSAN)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target test_${label})
  add_executable(${target} ${sources})
  set_target_properties(${target} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${library} rivno_testing Qt6::Test GTest::gmock GTest::gtest)
  file(MAKE_DIRECTORY "${RIVNO_SCREENSHOT_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  # The environment has several entries, which the discovery script would
  # split; a file read after its list of tests sets them.
  set(environment
    "QT_QPA_PLATFORM=offscreen"
    "QT_SCALE_FACTOR=1"
    "RIVNO_SCREENSHOT_DIR=${RIVNO_SCREENSHOT_DIR}"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/qt-lsan.supp:print_suppressions=0")
  string(REPLACE ";" "\\;" environment "${environment}")
  set(propertyFile "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${propertyFile}"
    "if(DEFINED ${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${label}\" ENVIRONMENT \"${environment}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${propertyFile}")
endfunction()

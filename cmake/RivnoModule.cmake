# rivno_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per module namespace; headers sit beside the sources
# and are included as <module/header.h> from lib/.
function(rivno_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/lib")
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

# rivno_tests(<module> SOURCES ... [DEPS ...])
# A GoogleTest program for one module, discovered by CTest and labelled
# with the module's name. Tests run with a temporary HOME so that nothing
# touches the real profile.
set(RIVNO_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
file(MAKE_DIRECTORY "${RIVNO_TEST_HOME}")
set(RIVNO_TEST_ENVIRONMENT
  "HOME=${RIVNO_TEST_HOME}"
  "XDG_CONFIG_HOME=${RIVNO_TEST_HOME}/.config"
  "XDG_DATA_HOME=${RIVNO_TEST_HOME}/.local/share"
  "RIVNO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

function(rivno_tests module)
  if(NOT RIVNO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  set(target test_${module})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${module} rivno_testing ${T_DEPS} GTest::gmock GTest::gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${module}
               ENVIRONMENT "${RIVNO_TEST_ENVIRONMENT}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# Run after a GoogleTest program is linked: lists its test suites and the
# cases of each into OUTPUT, which the CTest file of the program reads to
# register one CTest test per suite (or per share of a large suite).
#
# One process per suite instead of one per case: a sanitizer process with
# Qt or a large static program costs a second or more to start and end,
# which dominated the test run once there were thousands of cases.
#
# -D TEST_EXECUTABLE=<program> -D OUTPUT=<file>
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# Suite lines start at the margin and end with a dot (a comment may follow
# for typed and value-parameterised suites); case lines are indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(current "")
set(count 0)
set(body "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  ")
    if(NOT current STREQUAL "")
      string(REGEX REPLACE "^  ([^ ]+).*$" "\\1" name "${line}")
      if(NOT name MATCHES "^DISABLED_")
        math(EXPR count "${count} + 1")
        string(APPEND body "list(APPEND rivno_cases_${current} [==[${name}]==])\n")
      endif()
    endif()
  elseif(line MATCHES "^([^ #]+)\\.( |$)")
    if(NOT current STREQUAL "" AND count GREATER 0)
      list(APPEND suites "${current}")
    endif()
    set(current "${CMAKE_MATCH_1}")
    set(count 0)
    if(current MATCHES "(^|/)DISABLED_")
      set(current "")
    else()
      string(APPEND body "set(rivno_cases_${current})\n")
    endif()
  endif()
endforeach()
if(NOT current STREQUAL "" AND count GREATER 0)
  list(APPEND suites "${current}")
endif()

set(content "set(rivno_suites")
foreach(suite IN LISTS suites)
  string(APPEND content " [==[${suite}]==]")
endforeach()
string(APPEND content ")\n${body}")
file(WRITE "${OUTPUT}.new" "${content}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")

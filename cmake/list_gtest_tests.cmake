# cmake -D ... -P cmake/list_gtest_tests.cmake: writes CTEST_FILE, the CTest
# file of the tests of the GoogleTest program TEST_EXECUTABLE, as
# gtest_discover_tests does and through the same script of CMake's, less the
# skip pattern that script gives every test: GoogleTest's "[  SKIPPED ]" line.
# CTest obeys a skip pattern whatever the test's exit code, and no property
# set after it takes it back, so a test that skipped and then crashed, or
# leaked, at its exit would pass as skipped. A test is skipped by its exit
# code alone instead (kestrane_list_tests in cmake/kestrane.cmake). Its
# variables are those of CMake's script, which lists the tests as it is read.
#
# A program that lists no test fails, and its file is removed: CMake's script
# takes a listing that ends with 0 having printed nothing as a program without
# tests, and the empty file, newer than the program, would stand for every
# later run in that build folder.

include("${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake")

file(READ "${CTEST_FILE}" tests)
if(NOT tests MATCHES "add_test\\(")
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} listed no test")
endif()
string(REPLACE " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]" "" tests "${tests}")
if(tests MATCHES "SKIP_REGULAR_EXPRESSION")
  message(FATAL_ERROR "${CTEST_FILE} still holds a skip pattern: CMake's GoogleTestAddTests.cmake now writes it "
    "otherwise than this script takes it out")
endif()
file(WRITE "${CTEST_FILE}" "${tests}")

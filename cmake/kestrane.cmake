# Shared build settings and the helpers every module folder uses.

add_library(kestrane_options INTERFACE)
target_compile_options(kestrane_options INTERFACE -Wall -Wextra -Werror)
# g++ 12 at -O2 and above reports a nested std::optional (a record's optional
# field being read) as maybe-uninitialized where it is not; clang and the
# lower optimisation levels see no such use.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kestrane_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endif()
target_include_directories(kestrane_options INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
if(KESTRANE_TEST_HOOKS)
  target_compile_definitions(kestrane_options INTERFACE KESTRANE_TEST_HOOKS=1)
endif()
if(KESTRANE_SANITIZE)
  target_compile_options(kestrane_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kestrane_options INTERFACE -fsanitize=address,undefined)
endif()
if(KESTRANE_FUZZ)
  target_compile_options(kestrane_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(kestrane_options INTERFACE -fsanitize=address,undefined)
endif()

function(kestrane_add_module_dirs parent)
  file(GLOB children LIST_DIRECTORIES true ${parent}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# kestrane_library(NAME SOURCES ... DEPENDS ...): one static library per module folder.
# Every header is found from the one source root, so what a library links is
# its own business: consumers get the archives it needs, never its settings.
function(kestrane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC kestrane_options PRIVATE ${ARG_DEPENDS})
endfunction()

# kestrane_gtest_binary(NAME MAIN library SOURCES ... DEPENDS ... [PROPERTIES ...]): a GoogleTest
# binary with the given main, each of its tests registered with CTest.
function(kestrane_gtest_binary name)
  cmake_parse_arguments(ARG "" "MAIN" "SOURCES;DEPENDS;PROPERTIES" ${ARGN})
  if(NOT KESTRANE_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kestrane_options ${ARG_DEPENDS} GTest::gtest ${ARG_MAIN} GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KESTRANE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" ${ARG_PROPERTIES})
endfunction()

# kestrane_test(NAME SOURCES ... DEPENDS ...): one GoogleTest binary per module folder.
function(kestrane_test name)
  kestrane_gtest_binary(${name} MAIN kestrane_test_main ${ARGN})
endfunction()

# kestrane_netns_test(NAME SOURCES ... DEPENDS ...): a GoogleTest binary whose tests connect to PLC
# addresses. Its main (tests/support/private_network_main.cpp) moves it into a network namespace of
# its own, with lo up and 10.0.0.5/32 on it, before the first test. Where no namespace can be made
# its tests exit 77 with the reason, which CTest reports as skipped; under CI=true they fail.
function(kestrane_netns_test name)
  kestrane_gtest_binary(${name} MAIN kestrane_private_network_main PROPERTIES SKIP_RETURN_CODE 77 LABELS netns ${ARGN})
endfunction()

# kestrane_fuzzer(NAME SOURCES ... DEPENDS ...): a libFuzzer target, built only by the fuzz preset.
function(kestrane_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT KESTRANE_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kestrane_options ${ARG_DEPENDS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# kestrane_bench(NAME SOURCES ... DEPENDS ...): a Google Benchmark program, built by the release preset.
function(kestrane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kestrane_options ${ARG_DEPENDS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endfunction()

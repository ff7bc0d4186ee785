# Shared build settings and the helpers every module folder uses.

add_library(kestrane_options INTERFACE)
target_compile_options(kestrane_options INTERFACE
  -Wall -Wextra -Werror -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wpedantic)
# g++ 12 at -O2 and above reports a nested std::optional (a record's optional
# field being read) as maybe-uninitialized where it is not; clang and the
# lower optimisation levels see no such use.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kestrane_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endif()
target_include_directories(kestrane_options INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
# A Windows program carries its C and C++ runtimes and threads inside itself,
# so that it imports only the system's own DLLs.
if(WIN32)
  target_link_options(kestrane_options INTERFACE -static)
  # And every Windows program its own manifest, so that the system reads no
  # manifest file laid beside it (src/platform/windows/program.manifest).
  enable_language(RC)
  target_sources(kestrane_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_SOURCE_DIR}/src/platform/windows/program.rc>)
endif()
# Test hooks carry the seam's fault injection with them.
if(KESTRANE_TEST_HOOKS)
  target_compile_definitions(kestrane_options INTERFACE KESTRANE_TEST_HOOKS=1 KESTRANE_FAULT_INJECTION=1)
endif()
if(KESTRANE_SANITIZE STREQUAL "address")
  set(sanitizers -fsanitize=address,undefined)
elseif(KESTRANE_SANITIZE STREQUAL "thread")
  set(sanitizers -fsanitize=thread)
elseif(KESTRANE_SANITIZE)
  message(FATAL_ERROR "KESTRANE_SANITIZE must be empty, address or thread")
endif()
if(sanitizers)
  target_compile_options(kestrane_options INTERFACE ${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kestrane_options INTERFACE ${sanitizers})
endif()
if(KESTRANE_FUZZ)
  if(NOT KESTRANE_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "the fuzz targets run under KESTRANE_SANITIZE=address")
  endif()
  # Coverage for libFuzzer in every object; only the fuzz targets link its runtime.
  target_compile_options(kestrane_options INTERFACE -fsanitize=fuzzer-no-link)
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

# kestrane_program_target(VAR OUTPUT_NAME): sets VAR to the target of src/bin
# that builds the program OUTPUT_NAME (kestrane-owner, kestrane-activate), or
# to "" when this build has none.
function(kestrane_program_target var output)
  set(found "")
  if(EXISTS ${CMAKE_SOURCE_DIR}/src/bin/CMakeLists.txt)
    get_property(bin_targets DIRECTORY ${CMAKE_SOURCE_DIR}/src/bin PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS bin_targets)
      get_target_property(output_name ${target} OUTPUT_NAME)
      if(output_name STREQUAL output)
        set(found ${target})
      endif()
    endforeach()
  endif()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# kestrane_library(NAME SOURCES ... DEPENDS ...): one static library per module folder.
# Every header is found from the one source root, so what a library links is
# its own business: consumers get the archives it needs, never its settings.
function(kestrane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC kestrane_options PRIVATE ${ARG_DEPENDS})
endfunction()

# The test binaries that run threads (THREADS), which the thread-sanitizer
# preset builds and runs alone; their threaded tests are named <Suite>Threads.<Test>.
add_custom_target(kestrane_thread_tests)
# The libFuzzer targets, which the fuzz stage of scripts/test builds alone when run by itself.
add_custom_target(kestrane_fuzz_targets)

# A test file is compiled once and run once: optimising it costs more compile
# time than its run saves, even in an optimised build, whose libraries under
# test stay optimised.
add_library(kestrane_test_file_options INTERFACE)
target_compile_options(kestrane_test_file_options INTERFACE -O0)

# kestrane_test_headers(): the headers that nearly every test file reads first,
# GoogleTest's and the standard library's, compiled once for every test binary
# rather than once in each unit. It must come before the first test binary. A
# precompiled header serves only a compile with the same flags, so the test
# binaries and it take theirs from the same targets. Compiling each test file
# alone (KESTRANE_UNITY_TESTS=OFF) does without it, so that a missing include
# still shows.
function(kestrane_test_headers)
  if(NOT KESTRANE_BUILD_TESTS OR NOT KESTRANE_UNITY_TESTS)
    return()
  endif()
  add_library(kestrane_test_headers OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_headers.cpp)
  target_link_libraries(kestrane_test_headers PRIVATE kestrane_options kestrane_test_file_options GTest::gtest
    GTest::gmock)
  target_precompile_headers(kestrane_test_headers PRIVATE <gtest/gtest.h> <algorithm> <array> <chrono> <filesystem>
    <fstream> <functional> <map> <memory> <optional> <set> <sstream> <string> <string_view> <variant> <vector>)
endfunction()

# kestrane_list_tests(NAME PROPERTY VALUE ...): registers each test of the
# GoogleTest program NAME with CTest, with these properties, as
# gtest_discover_tests does, but for the skip pattern (cmake/list_gtest_tests.cmake):
# a test is skipped when its program ends with the skip code, which the test
# mains give a run whose every test skipped once GoogleTest has ended cleanly
# (tests/support/run_all_tests.h). The tests are listed after the build; a
# cross-built program's when ctest starts, under the emulator, and again
# whenever the program or this registration is newer than the list; a program
# that lists no test fails that and keeps no list. A program that was not
# built stands as the test NAME_NOT_BUILT, which CTest cannot run.
function(kestrane_list_tests name)
  set(program $<TARGET_FILE:${name}>)
  set(tests "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake")
  set(registration "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  get_property(emulator TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
  # Each a single argument, which may hold a list. 77 is the skip code,
  # kSkipExitCode (tests/support/skip_exit_code.h).
  string(REPLACE ";" "\\;" emulator "${emulator}")
  string(REPLACE ";" "\\;" properties "SKIP_RETURN_CODE;77;${ARGN}")
  set(listing "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=${program}" -D "TEST_EXECUTOR=${emulator}"
    -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D "TEST_PROPERTIES=${properties}" -D "TEST_LIST=${name}_TESTS"
    -D "CTEST_FILE=${tests}" -D "TEST_DISCOVERY_TIMEOUT=60" -P "${CMAKE_SOURCE_DIR}/cmake/list_gtest_tests.cmake")
  if(CMAKE_CROSSCOMPILING)
    set(command "")
    foreach(argument IN LISTS listing)
      string(APPEND command " [==[${argument}]==]")
    endforeach()
    file(GENERATE OUTPUT "${registration}" CONTENT "if(EXISTS [==[${program}]==])
  if(NOT EXISTS [==[${tests}]==] OR NOT [==[${tests}]==] IS_NEWER_THAN [==[${program}]==] OR
     NOT [==[${tests}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    execute_process(COMMAND${command} RESULT_VARIABLE listed)
    if(NOT listed EQUAL 0)
      message(FATAL_ERROR [==[the tests of ${program} could not be listed]==])
    endif()
  endif()
  include([==[${tests}]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  else()
    add_custom_command(TARGET ${name} POST_BUILD BYPRODUCTS "${tests}" COMMAND ${listing} VERBATIM)
    file(WRITE "${registration}" "if(EXISTS [==[${tests}]==])
  include([==[${tests}]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${registration}")
endfunction()

# kestrane_gtest_binary(NAME MAIN library [THREADS] SOURCES ... DEPENDS ... [PROPERTIES ...]): a
# GoogleTest binary with the given main, each of its tests registered with CTest.
function(kestrane_gtest_binary name)
  cmake_parse_arguments(ARG "THREADS" "MAIN" "SOURCES;DEPENDS;PROPERTIES" ${ARGN})
  if(NOT KESTRANE_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kestrane_options kestrane_test_file_options ${ARG_DEPENDS} GTest::gtest
    ${ARG_MAIN} GTest::gmock)
  # A Windows test program takes the seam built with fault injection (src/platform).
  if(WIN32)
    set_target_properties(${name} PROPERTIES KESTRANE_FAULT_INJECTION ON)
  endif()
  if(ARG_THREADS)
    add_dependencies(kestrane_thread_tests ${name})
  endif()
  # The test files of a module read the same headers of src/ and instantiate
  # the same log and record templates: compiled together, a few files to a
  # unit, each unit does that once. Names at file scope must differ within a
  # binary, which KESTRANE_UNITY_BATCH_SIZE=0 checks by putting the whole
  # binary in one unit, as it does each library of src/;
  # KESTRANE_UNITY_TESTS=OFF compiles each file alone, which shows an include
  # that a unit hides.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${KESTRANE_UNITY_TESTS}
    UNITY_BUILD_BATCH_SIZE ${KESTRANE_UNITY_BATCH_SIZE})
  if(TARGET kestrane_test_headers)
    target_precompile_headers(${name} REUSE_FROM kestrane_test_headers)
  endif()
  kestrane_list_tests(${name} ENVIRONMENT "KESTRANE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" ${ARG_PROPERTIES})
endfunction()

# kestrane_test(NAME [THREADS] SOURCES ... DEPENDS ...): one GoogleTest binary per module folder.
function(kestrane_test name)
  kestrane_gtest_binary(${name} MAIN kestrane_test_main ${ARGN})
endfunction()

# kestrane_netns_test(NAME SOURCES ... DEPENDS ...): a GoogleTest binary whose tests connect to PLC
# addresses. Its main (tests/support/fake_plc/private_network_main.cpp) moves it into a network namespace of
# its own, with lo up and 10.0.0.5/32 on it, before the first test. Where no namespace can be made
# its tests exit 77 with the reason, which CTest reports as skipped; under CI=true they fail.
# A Windows build has none of these: the namespace and the fake PLC are POSIX tools.
function(kestrane_netns_test name)
  if(WIN32)
    return()
  endif()
  kestrane_gtest_binary(${name} MAIN kestrane_private_network_main PROPERTIES LABELS netns ${ARGN})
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
  add_dependencies(kestrane_fuzz_targets ${name})
endfunction()

# kestrane_bench(NAME SOURCES ... DEPENDS ...): a Google Benchmark program, built by the release preset.
function(kestrane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kestrane_options ${ARG_DEPENDS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_compile_definitions(${name} PRIVATE KESTRANE_BENCH_DRIVES_ROOT="${KESTRANE_POSIX_DRIVES_ROOT}")
endfunction()

# cmake -P cmake/check_layers.cmake: fails when a source file breaks the layer
# order of cmake/layers.txt or one of the source rules below. Run from anywhere.
#
#   1. A file of module m (src/m, tests/m, fuzz/m, bench/m) includes "x/..." of
#      another module x only when x lies below m in cmake/layers.txt.
#   2. Every folder of src/ is a module listed in cmake/layers.txt, and the
#      platform's backend headers are included by the platform's own files
#      (src/platform, tests/platform, fuzz/platform) alone, and by the test
#      tools of the platform itself named in platform_test_tools.
#   3. System headers (<....h>) stand only in the platform's backends and in
#      the crypto wrapper of util; everything else sees the OS through the seam.
#      A compiler's intrinsics (<...intrin.h>) are no part of the OS.
#   4. Error codes are named constants: no code is made from a text literal
#      and no code is compared with a text in src/.
#   5. Each code is declared once in src/: a module that passes on a lower
#      module's code uses that declaration.
#   6. No file includes a source file (.c, .cc, .cpp, .cxx). clang-tidy reads
#      src/ in the build's units, which include the files of a library, so
#      this rule stands in for its bugprone-suspicious-include there.
#   7. A project header is included by its path from the source root (or, in
#      the tests and benchmarks, their own folder) in double quotes: never
#      climbing out of a folder ("../x.h"), which would hide a layer break
#      from rule 1, nor in angle brackets (<util/hex.h>), which rule 1 reads
#      as a system header's.
# Rules 2, 6 and 7 hold for every file; the test tools, the benchmark helpers
# and the whole-program tests stand outside the layers (rules 1 and 3).

cmake_minimum_required(VERSION 3.25)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(system_header_places "src/platform/posix/" "src/platform/windows/" "src/util/crypto.cpp")
# Test tools of the platform itself, which call its backend directly: the
# relay gives a Windows program the pipes of the system's own, and a Windows
# test program started as its own tests' child sees what it was given.
set(platform_test_tools "tests/support/tools/pipe_relay_tool.cpp" "tests/support/tools/windows_test_child.h")
# The first folders of the project's headers as they are included: the
# modules, the test and benchmark tools, and the generated headers.
set(project_header_roots support kestrane)

file(STRINGS "${root}/cmake/layers.txt" layer_lines REGEX "^[a-z_]+:")
set(modules "")
foreach(line IN LISTS layer_lines)
  string(REGEX MATCH "^([a-z_]+):(.*)$" _ "${line}")
  set(module "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" below)
  string(REPLACE " " ";" below "${below}")
  list(APPEND modules "${module}")
  set(below_${module} "${below}")
endforeach()

# Everything reachable downwards from each module.
foreach(module IN LISTS modules)
  set(reach "")
  set(queue ${below_${module}})
  while(queue)
    list(POP_FRONT queue next)
    if(NOT next IN_LIST reach)
      list(APPEND reach "${next}")
      list(APPEND queue ${below_${next}})
    endif()
  endwhile()
  set(reach_${module} "${reach}")
endforeach()

set(failures "")
macro(refuse message)
  list(APPEND failures "${message}")
endmacro()

file(GLOB src_folders LIST_DIRECTORIES true RELATIVE "${root}/src" "${root}/src/*")
foreach(folder IN LISTS src_folders)
  if(IS_DIRECTORY "${root}/src/${folder}" AND NOT folder IN_LIST modules)
    refuse("src/${folder} is not a module of cmake/layers.txt")
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE "${root}" "${root}/src/*.h" "${root}/src/*.cpp" "${root}/tests/*.h"
     "${root}/tests/*.cpp" "${root}/fuzz/*.h" "${root}/fuzz/*.cpp" "${root}/bench/*.h" "${root}/bench/*.cpp")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^(src|tests|fuzz|bench)/([a-z_]+)/" _ "${source}")
  set(tree "${CMAKE_MATCH_1}")
  set(module "${CMAKE_MATCH_2}")
  # Test-only tools, benchmark helpers and the whole-program tests serve or
  # stand above every layer.
  set(layered TRUE)
  if(source MATCHES "^(tests|bench)/support/|^tests/programs/")
    set(layered FALSE)
  elseif(NOT module IN_LIST modules)
    refuse("${source}: ${tree}/${module} is not a module of cmake/layers.txt")
    continue()
  endif()
  file(STRINGS "${root}/${source}" includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(line MATCHES "#[ \t]*include[ \t]*\"platform/(backend\\.h|posix/|windows/)" AND NOT module STREQUAL "platform"
       AND NOT source IN_LIST platform_test_tools)
      refuse("${source}: the platform's backend headers are its own: ${line}")
    endif()
    if(line MATCHES "#[ \t]*include[ \t]*[\"<][^\">]*\\.(c|cc|cpp|cxx)[\">]")
      refuse("${source}: a source file included: ${line}")
    endif()
    if(line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]*/)?\\.\\./")
      refuse("${source}: an include that climbs out of its folder: ${line}")
    endif()
    set(project_in_angles FALSE)
    if(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
      string(REGEX MATCH "^[a-z_]+/" first "${header}")
      string(REPLACE "/" "" first "${first}")
      if(first IN_LIST modules OR first IN_LIST project_header_roots OR EXISTS "${root}/src/${header}"
         OR EXISTS "${root}/tests/${header}" OR EXISTS "${root}/bench/${header}")
        refuse("${source}: a project header in angle brackets: ${line}")
        set(project_in_angles TRUE)
      endif()
    endif()
    if(NOT layered OR project_in_angles)
      continue()
    endif()
    if(line MATCHES "#[ \t]*include[ \t]*\"([a-z_]+)/")
      set(target "${CMAKE_MATCH_1}")
      if(target IN_LIST modules AND NOT target STREQUAL module AND NOT target IN_LIST reach_${module})
        refuse("${source}: ${module} may not include ${target}: ${line}")
      endif()
    elseif(tree STREQUAL "src" AND line MATCHES "#[ \t]*include[ \t]*<[^>]*\\.h>" AND NOT line MATCHES "<[a-z]*intrin\\.h>")
      set(allowed FALSE)
      foreach(place IN LISTS system_header_places)
        string(FIND "${source}" "${place}" at)
        if(at EQUAL 0)
          set(allowed TRUE)
        endif()
      endforeach()
      if(NOT allowed)
        refuse("${source}: system header outside the platform backends: ${line}")
      endif()
    endif()
  endforeach()
  if(tree STREQUAL "src" AND NOT source STREQUAL "src/util/error_code.h")
    file(STRINGS "${root}/${source}" literal_codes REGEX "Code[({]\"|\\.code == \"")
    foreach(line IN LISTS literal_codes)
      refuse("${source}: a code spelt as text instead of a named constant: ${line}")
    endforeach()
  endif()
endforeach()

set(declared_codes "")
foreach(source IN LISTS sources)
  if(NOT source MATCHES "^src/")
    continue()
  endif()
  file(STRINGS "${root}/${source}" declarations REGEX "^KESTRANE_ERROR_CODE\\([A-Z0-9_]+\\);")
  foreach(line IN LISTS declarations)
    string(REGEX MATCH "\\(([A-Z0-9_]+)\\)" _ "${line}")
    set(code "${CMAKE_MATCH_1}")
    if(DEFINED declared_in_${code})
      refuse("${source}: ${code} is declared already in ${declared_in_${code}}")
    else()
      set(declared_in_${code} "${source}")
    endif()
  endforeach()
endforeach()

if(failures)
  list(LENGTH failures count)
  foreach(failure IN LISTS failures)
    message(NOTICE "${failure}")
  endforeach()
  message(FATAL_ERROR "source rules: ${count} violation(s)")
endif()
message(STATUS "source rules: layers and includes hold")

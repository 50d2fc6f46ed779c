# Precompiled headers. Most of the time a file takes to compile went into
# reading the same standard, {fmt} and GoogleTest headers again; each set is
# compiled once here and every target of its kind reuses it (REUSE_FROM), so
# the targets that share one must be compiled with the same flags: the project
# code with SONDRIL_WARNINGS, the tests with the test flags below.
#
# Only headers from outside the project are precompiled: a change to a project
# header rebuilds the files that include it and nothing else. The precompiled
# headers are included ahead of every file, so a file that forgets one of them
# still compiles; -DSONDRIL_PCH=OFF builds without them and shows it.
option(SONDRIL_PCH "compile the standard, {fmt} and GoogleTest headers once" ON)
# clang compares every macro of the command line with the one the header was
# made with; the fuzz build (clang, a few targets) goes without.
if(SONDRIL_FUZZ)
  set(SONDRIL_PCH OFF)
endif()

# GCC 12 loses track, for a header read from a precompiled file, that it is a
# system header, so a -Warray-bounds false positive inside std::string (an
# inlined memcpy of a concatenation like std::string(n, ' ') + "\n", the
# family of GCC bug 105651) is reported as an error in project code. A file
# where that happens compiles without the precompiled headers, and on its own
# outside a test program's unity build:
#   sondril_skip_pch(file.cpp)
# in its folder's CMakeLists.txt (the build without them shows no warning).
# In the tests, where such concatenations are common, the warning does not stop
# the build (below; AddressSanitizer checks the tests' bounds as they run).
function(sondril_skip_pch)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The headers nearly every file of the programs and libraries includes.
set(SONDRIL_PCH_HEADERS
  <algorithm> <array> <chrono> <cstdint> <cstdlib> <cstring> <expected> <functional>
  <map> <memory> <optional> <span> <string> <string_view> <utility> <vector>
  <fmt/format.h>)
# The tests add the test framework and what the fixtures use.
set(SONDRIL_TEST_PCH_HEADERS ${SONDRIL_PCH_HEADERS}
  <filesystem> <fstream> <thread> <gtest/gtest.h> <gmock/gmock.h>)

# Debugging information in a RelWithDebInfo build. The libraries, programs
# and benchmarks keep all of it, their variables' locations tracked with less
# precision where the optimizer moves them (-fno-var-tracking-assignments: the
# exact tracking is a sixth of what such a file costs to compile). The tests
# keep line tables (a backtrace and a debugger's stepping show file and line)
# but not the description of every variable and type, a third of what a test
# file costs to compile. A Debug build keeps everything.
# (The option is GCC's; clang, which builds the fuzz targets, has no such pass.)
set(SONDRIL_CODE_OPTIONS $<$<AND:$<CONFIG:RelWithDebInfo>,$<CXX_COMPILER_ID:GNU>>:-fno-var-tracking-assignments>)
set(SONDRIL_TEST_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g1>)
# Code that runs once at start-up or seldom (sondril_library COLD) is
# optimised for size outside a Debug build; its precompiled headers are made
# the same way.
set(SONDRIL_COLD_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-Os>)
# GCC 12's false -Warray-bounds behind a precompiled std::string (above).
if(SONDRIL_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND SONDRIL_TEST_OPTIONS -Wno-error=array-bounds)
endif()

# The targets that make the headers compile a file of their own, empty.
set(SONDRIL_PCH_SOURCE ${CMAKE_BINARY_DIR}/sondril_pch.cpp)
if(SONDRIL_PCH)
  file(CONFIGURE OUTPUT ${SONDRIL_PCH_SOURCE} CONTENT "// Made by CMake: the precompiled headers' own file.\n")
  add_library(sondril_pch OBJECT ${SONDRIL_PCH_SOURCE})
  target_compile_options(sondril_pch PRIVATE ${SONDRIL_WARNINGS} ${SONDRIL_CODE_OPTIONS})
  target_link_libraries(sondril_pch PRIVATE fmt::fmt)
  target_precompile_headers(sondril_pch PRIVATE ${SONDRIL_PCH_HEADERS})
endif()

# sondril_use_pch(target [TEST|COLD]): the target reuses the shared
# precompiled headers (the test set with TEST, the set made for size with
# COLD).
function(sondril_use_pch name)
  cmake_parse_arguments(ARG "TEST;COLD" "" "" ${ARGN})
  if(NOT SONDRIL_PCH)
    return()
  endif()
  if(ARG_COLD)
    if(NOT TARGET sondril_cold_pch)
      add_library(sondril_cold_pch OBJECT ${SONDRIL_PCH_SOURCE})
      target_compile_options(sondril_cold_pch PRIVATE ${SONDRIL_WARNINGS} ${SONDRIL_CODE_OPTIONS}
        ${SONDRIL_COLD_OPTIONS})
      target_link_libraries(sondril_cold_pch PRIVATE fmt::fmt)
      target_precompile_headers(sondril_cold_pch PRIVATE ${SONDRIL_PCH_HEADERS})
    endif()
    target_precompile_headers(${name} REUSE_FROM sondril_cold_pch)
  elseif(ARG_TEST)
    if(NOT TARGET sondril_test_pch)
      add_library(sondril_test_pch OBJECT ${SONDRIL_PCH_SOURCE})
      target_compile_options(sondril_test_pch PRIVATE ${SONDRIL_WARNINGS} ${SONDRIL_TEST_OPTIONS})
      target_link_libraries(sondril_test_pch PRIVATE fmt::fmt GTest::gmock)
      target_precompile_headers(sondril_test_pch PRIVATE ${SONDRIL_TEST_PCH_HEADERS})
    endif()
    target_precompile_headers(${name} REUSE_FROM sondril_test_pch)
  else()
    target_precompile_headers(${name} REUSE_FROM sondril_pch)
  endif()
  # The headers were made with {fmt}'s macros (FMT_SHARED); a target that
  # does not use {fmt} itself still compiles with them, or GCC refuses them.
  target_link_libraries(${name} PRIVATE fmt::fmt)
endfunction()

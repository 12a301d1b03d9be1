# Compiler settings shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# lld links the large sanitizer executables several times faster than the
# default linker; the build falls back to that one where lld is missing.
find_program(QV_LLD ld.lld)
if(QV_LLD)
  add_link_options(-fuse-ld=lld)
endif()

option(QV_TSAN "Build with ThreadSanitizer (not together with QV_SANITIZE)" OFF)
if(QV_SANITIZE AND QV_TSAN)
  message(FATAL_ERROR "QV_SANITIZE and QV_TSAN cannot be combined: pick one sanitizer build")
endif()

if(QV_SANITIZE)
  # Any undefined behaviour fails the test that hit it instead of printing and going on.
  set(QV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${QV_SANITIZER_FLAGS})
  add_link_options(${QV_SANITIZER_FLAGS})
endif()
if(QV_TSAN)
  # -O1 keeps instrumented tests fast enough to run many times; frame pointers
  # keep the reported stacks whole.
  set(QV_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${QV_SANITIZER_FLAGS} -O1)
  add_link_options(${QV_SANITIZER_FLAGS})
endif()

# Code built with coverage feedback calls the coverage callbacks, which the
# sanitizer runtimes and libFuzzer define. A fuzzing build without a sanitizer
# has neither in its tests and tools: they take libFuzzer's runtime without its
# main (the fuzz targets take the whole of it as well).
if(QV_FUZZ AND NOT QV_SANITIZE AND NOT QV_TSAN)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fsanitize=fuzzer-no-link>)
endif()

# qv_library(name SOURCES...) : one library per subsystem, static unless
# BUILD_SHARED_LIBS; includes are written from the repository root
# ("platform/host/Window.h").
# The coverage feedback libraries give the fuzz targets in a fuzzing build:
# edges and comparisons. Leaving out what -fsanitize=fuzzer-no-link adds beyond
# these (indirect calls, stack depth) makes the libraries compile about a third
# faster; the fuzz targets' own sources keep all of it.
set(QV_FUZZ_COVERAGE -fsanitize-coverage=inline-8bit-counters,pc-table,trace-cmp)
option(QV_UNITY_LIBRARIES "Compile each library in a few batches of sources (CI's sanitizer tree)" OFF)
# Nearly every test executable reaches most of the code through the script
# bindings, so with static libraries the sanitizer tree holds that code again in
# each of its 120-odd executables (100-150 MB apiece, 9 GB in all). With
# BUILD_SHARED_LIBS each library is on disk once and the tree takes about 1.5 GB.
option(BUILD_SHARED_LIBS "Build the subsystem libraries as shared libraries (CI's sanitizer tree)" OFF)
function(qv_library name)
  add_library(${name} ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(QV_UNITY_LIBRARIES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
  # Fuzz targets link these libraries: give them coverage feedback too.
  if(QV_FUZZ)
    target_compile_options(${name} PRIVATE ${QV_FUZZ_COVERAGE})
  endif()
endfunction()

# qv_fuzz_target(name SOURCES... [LIBS libs...]) : a libFuzzer executable in
# <build>/fuzz. The code it exercises comes from the libraries it links, which
# carry coverage feedback of their own in a fuzzing build (qv_library), so one
# compile of them serves the tests and the fuzz targets.
function(qv_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# qv_test(name SOURCES... LIBS libs... [LABELS labels...]) : one GoogleTest
# executable registered with CTest. Each label tags its tests (ctest -L label)
# and adds the executable to the target tests_<label>, so a pass over one label
# builds only what it runs. Label every test that starts a thread "threads":
# scripts/test runs those under ThreadSanitizer.
# Every test source starts from one precompiled GoogleTest/GoogleMock header
# (target qv_test_support), so a test's own compile options must not change the
# language settings (standard, optimisation level, sanitizers).
function(qv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TARGET qv_test_support)
    # Compiled once for all tests: the environment (headless drivers,
    # QV_SOURCE_DIR) from TestEnvironment.cpp, and the precompiled header.
    add_library(qv_test_support OBJECT ${PROJECT_SOURCE_DIR}/cmake/support/TestEnvironment.cpp)
    target_compile_definitions(qv_test_support PUBLIC QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_link_libraries(qv_test_support PUBLIC GTest::gtest GTest::gtest_main GTest::gmock)
    target_precompile_headers(qv_test_support PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    # SDL's flags define _REENTRANT; GCC drops a precompiled header built with
    # other macros, so every test defines it.
    target_compile_definitions(qv_test_support PUBLIC _REENTRANT)
    # The header is used by executables, which compile with -fPIE; clang
    # refuses a precompiled header built any other way.
    set_target_properties(qv_test_support PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(qv_test_support PRIVATE -fPIE)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qv_test_support)
  target_precompile_headers(${name} REUSE_FROM qv_test_support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(test_properties "")
  if(T_LABELS)
    list(APPEND test_properties LABELS "${T_LABELS}")
  endif()
  if(QV_TSAN)
    # Any report fails the test; the suppressions cover Mesa and SDL only.
    list(APPEND test_properties ENVIRONMENT
      "TSAN_OPTIONS=halt_on_error=1 suppressions=${PROJECT_SOURCE_DIR}/cmake/support/tsan.supp")
  endif()
  if(test_properties)
    list(PREPEND test_properties PROPERTIES)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    ${test_properties})
  foreach(label IN LISTS T_LABELS)
    if(NOT TARGET tests_${label})
      add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${name})
  endforeach()
endfunction()

# qv_bench(name SOURCES... LIBS libs...) : a Google Benchmark program in build/bench.
function(qv_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Helpers shared by every folder: one static library per source folder, one
# test binary per test folder, all reusing one precompiled header.

# Warnings are on everywhere; they fail the build only with VELMORA_WERROR
# (CI turns it on), so a user's other compiler or flags never stop a build.
set(VELMORA_WARNINGS -Wall -Wextra)
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
endif()

# Subsystem folders in dependency order, bottom first; each holds one static
# library or more. The order is written once, as the floors that
# scripts/check-floors checks the includes against: each line of its FLOORS
# text names a folder first, then what the folder holds.
set(VELMORA_FLOORS_FILE ${PROJECT_SOURCE_DIR}/scripts/check-floors)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMORA_FLOORS_FILE})
file(READ ${VELMORA_FLOORS_FILE} floors_text)
if(NOT floors_text MATCHES "\nFLOORS = \"\"\"(\n[^\"]*)\"\"\"")
  message(FATAL_ERROR "${VELMORA_FLOORS_FILE} holds no FLOORS text")
endif()
string(REGEX MATCHALL "\n[^ \n]+" floors_names "${CMAKE_MATCH_1}")
string(REPLACE "\n" "" VELMORA_FOLDERS "${floors_names}")


function(velmora_pch_target)
  add_library(velmora_pch STATIC ${PROJECT_SOURCE_DIR}/src/pch.cpp)
  target_compile_options(velmora_pch PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(velmora_pch PUBLIC Boost::json Boost::headers)
  target_compile_definitions(velmora_pch PUBLIC BOOST_ASIO_NO_DEPRECATED)
  target_precompile_headers(velmora_pch PRIVATE ${PROJECT_SOURCE_DIR}/src/pch.hpp)
endfunction()

# velmora_library(<name> SOURCES ... [DEPS ...])  -> target velmora_<name>
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target velmora_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${target} PUBLIC velmora_pch ${ARG_DEPS})
  target_precompile_headers(${target} REUSE_FROM velmora_pch)
endfunction()

# velmora_test(<name> SOURCES ... [DEPS ...])  -> binary test_<name>, one ctest entry
function(velmora_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target test_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM velmora_pch)
  add_test(NAME ${name} COMMAND ${target})
  # intercept_tls_get_addr=0: the leak checker's own record of dynamically
  # loaded modules' thread-local blocks goes wrong with this C library, and its
  # tracer crashes reading them in any process that loads the window module.
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:intercept_tls_get_addr=0;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    TIMEOUT 600)
endfunction()

# velmora_fuzz(<name> SOURCES ... [DEPS ...] [CORPUS <folder>])  -> libFuzzer binary fuzz_<name>.
# Built with -DVELMORA_FUZZ=ON for fuzzing:
#   cmake -S . -B build/fuzz -G Ninja -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF
# and in the sanitizer test build, where a target with a CORPUS folder gets a
# ctest entry that runs each file of it once.
function(velmora_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  if(NOT VELMORA_FUZZ)
    # The harness itself carries libFuzzer's instrumentation; the code under
    # test keeps the test build's.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(VELMORA_TESTS AND ARG_CORPUS)
    file(GLOB corpus CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS}/*)
    add_test(NAME ${target} COMMAND ${target} ${corpus})
    set_tests_properties(${target} PROPERTIES
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
      TIMEOUT 120)
  endif()
endfunction()

# velmora_allocator(<target>): programs that users run (and the benchmarks
# that measure them) use mimalloc in place of glibc's malloc. glibc spends
# about half of parsing a large engine document in its bin consolidation, and
# its arenas make the imaging threads contend. src/allocator_options.cpp,
# compiled into each such program, sets mimalloc's options at start-up.
# Sanitizer builds keep the sanitizer's own allocator.
function(velmora_allocator target)
  if(VELMORA_SANITIZE OR VELMORA_FUZZ)
    return()
  endif()
  find_library(MIMALLOC_LIBRARY mimalloc REQUIRED)
  # Linked whether or not the program names its symbols: loaded before the
  # C library, its malloc and free serve the whole process.
  target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed ${MIMALLOC_LIBRARY} -Wl,--pop-state)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/allocator_options.cpp)
endfunction()

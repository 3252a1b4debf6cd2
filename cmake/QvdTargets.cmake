# Helpers that give every folder the same shape: one static library and one
# GoogleTest executable registered with CTest.

# qvd_library(<name> SOURCES ... [DEPS ...])
function(qvd_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

set(QVD_TEST_SHARDS 3 CACHE STRING "CTest tests (GoogleTest shards) per test executable")

# qvd_tests(<name> [NO_GTEST_MAIN] SOURCES ... [DEPS ...])
# NO_GTEST_MAIN: the sources bring their own main (a UI test selects Qt's
# offscreen platform there before the application object exists).
function(qvd_tests name)
  if(NOT QVD_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_GTEST_MAIN" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  # A unity build: the test sources compile in groups, so names at file scope
  # (anonymous namespaces included) must differ across a folder's tests.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  if(NOT ARG_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # Each executable runs as QVD_TEST_SHARDS CTest tests, each a GoogleTest
  # shard (GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX) holding every n-th test.
  # One process per shard rather than one per test: starting a sanitized
  # executable with its shared libraries costs more than most tests, and a
  # process per test made the run several times slower. `ctest -j` still
  # spreads the shards over the cores; run one test with
  # `<executable> --gtest_filter=Suite.Name`.
  foreach(shard RANGE 1 ${QVD_TEST_SHARDS})
    math(EXPR index "${shard} - 1")
    add_test(NAME ${name}/${shard} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name}/${shard} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${QVD_TEST_SHARDS};GTEST_SHARD_INDEX=${index}"
      TIMEOUT 1200)
  endforeach()
endfunction()

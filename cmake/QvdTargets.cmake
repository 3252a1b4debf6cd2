# Helpers that give every folder the same shape: one static library and one
# GoogleTest executable registered with CTest.

# Precompiled headers: nearly every source pulls tens of thousands of lines of
# standard headers (and the UI folders about 150,000 of Qt's) for a few
# hundred lines of its own. They are parsed once per kind of target, not once
# per target: four anchor targets (qvd_pch_anchor) each precompile one set
# (standard; standard and GoogleTest; each with Qt's as well) and every
# target of that kind reuses it (REUSE_FROM). A precompiled header is valid
# only for a compilation with the same macros and code generation options
# (-fPIC, sanitizers), so an anchor links what its targets link for their
# flags; GCC warns (-Winvalid-pch) and parses the headers itself where one
# does not fit. A source must still include what it uses: building with
# QVD_PRECOMPILE OFF shows one that does not.
option(QVD_PRECOMPILE "Precompile the standard (and Qt) headers once per kind of target" ON)
# Unity builds: a library's sources compile in groups of eight, which more
# than halves the compile time of the engine libraries (each source's own
# code is small beside what it includes). Names at file scope (anonymous
# namespaces included) must then differ across a library's sources; a
# library that does not keep to that is declared SEPARATE. Building with
# QVD_UNITY_LIBRARIES OFF shows a source that does not include what it uses.
option(QVD_UNITY_LIBRARIES "Compile each library's sources in groups (unity build)" ON)
set(QVD_STD_PRECOMPILED <algorithm> <array> <atomic> <cstdint> <cstring> <functional> <map> <memory>
    <mutex> <set> <string> <string_view> <vector>)
set(QVD_QT_PRECOMPILED <QtCore/QString> <QtCore/QTimer> <QtGui/QImage> <QtGui/QKeyEvent> <QtGui/QMouseEvent>
    <QtGui/QPainter> <QtWidgets/QApplication> <QtWidgets/QWidget>)

# qvd_pch_anchor(<name> HEADERS ... [DEPS ...]): a target that only
# precompiles HEADERS, with the flags DEPS give, for others to reuse.
function(qvd_pch_anchor name)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
  set(source ${CMAKE_BINARY_DIR}/qvd_pch_anchor.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Compiled only to make the precompiled header its target holds.\n")
  endif()
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# qvd_precompiled(<target> <anchor>): <target> reuses <anchor>'s precompiled
# headers; a later call chooses another anchor (a target found to be built
# on Qt).
function(qvd_precompiled target anchor)
  if(NOT QVD_PRECOMPILE)
    return()
  endif()
  if(NOT TARGET ${anchor})
    message(FATAL_ERROR "no precompiled header anchor ${anchor}")
  endif()
  set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${anchor})
  add_dependencies(${target} ${anchor})
endfunction()

if(QVD_PRECOMPILE)
  qvd_pch_anchor(qvd_pch_std HEADERS ${QVD_STD_PRECOMPILED})
endif()

# qvd_library(<name> [SEPARATE] SOURCES ... [PARTS ...] [DEPS ...])
# SEPARATE: the sources compile one by one even in a unity build.
# PARTS: targets made by qvd_library_part whose objects the library holds.
function(qvd_library name)
  cmake_parse_arguments(ARG "SEPARATE" "" "SOURCES;PARTS;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  foreach(part ${ARG_PARTS})
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${part}>)
  endforeach()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  qvd_precompiled(${name} qvd_pch_std)
  if(QVD_UNITY_LIBRARIES AND NOT ARG_SEPARATE)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# qvd_library_part(<name> SOURCES ... [DEPS ...])
# A sub-folder of a library whose code and the library's refer to each other
# (the members of one class spread over both), so that it cannot be a
# library below it: compiled as a target of its own, an object library,
# whose objects the library holds (qvd_library's PARTS). DEPS are those the
# sources compile against, as the library's.
function(qvd_library_part name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  qvd_precompiled(${name} qvd_pch_std)
  if(QVD_UNITY_LIBRARIES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

set(QVD_TEST_SHARDS 3 CACHE STRING "CTest tests (GoogleTest shards) per test executable, unless it names more")

# qvd_gtest_shards(<name> <shards> <timeout> [SERIAL filter] [COST seconds]): the GoogleTest executable
# target <name> runs as <shards> CTest tests <name>/1 ... <name>/<shards>,
# each a GoogleTest shard (GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX) holding
# every n-th test, each allowed <timeout> seconds. One process per shard
# rather than one per test: starting a sanitized executable with its
# shared libraries costs more than most tests, and a process per test made
# the run several times slower. `ctest -j` spreads the shards over the
# cores; a heavy executable asks for more shards, so that no shard takes
# much longer than the others (about two minutes on a quiet machine at
# most; docs/testing.md). Run one test with
# `<executable> --gtest_filter=Suite.Name`.
function(qvd_gtest_shards name shards timeout)
  cmake_parse_arguments(ARG "" "SERIAL;COST" "" ${ARGN})
  foreach(shard RANGE 1 ${shards})
    math(EXPR index "${shard} - 1")
    add_test(NAME ${name}/${shard} COMMAND ${name} --gtest_brief=1)
    set(environment "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    if(ARG_SERIAL)
      list(APPEND environment "GTEST_FILTER=-${ARG_SERIAL}")
    endif()
    set_tests_properties(${name}/${shard} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${timeout})
    if(ARG_COST)
      set_tests_properties(${name}/${shard} PROPERTIES COST ${ARG_COST})
    endif()
  endforeach()
  # The tests whose subject is the machine's pace (a flood of connections
  # against a real client's turn) run alone: beside a full set of other
  # shards on a small machine they measure the machine, not the code.
  if(ARG_SERIAL)
    add_test(NAME ${name}/alone COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name}/alone PROPERTIES
      ENVIRONMENT "GTEST_FILTER=${ARG_SERIAL}" TIMEOUT ${timeout} RUN_SERIAL TRUE)
  endif()
endfunction()

# qvd_tests(<name> [NO_GTEST_MAIN] [SHARDS n] [SERIAL filter] [COST seconds] SOURCES ... [DEPS ...])
# NO_GTEST_MAIN: the sources bring their own main (a UI test selects Qt's
# offscreen platform there before the application object exists).
# SHARDS: the CTest tests it runs as (qvd_gtest_shards), when more than
# QVD_TEST_SHARDS.
# SERIAL: a GoogleTest filter (Suite.Name patterns joined by ':') of the
# tests that run as one more CTest test, <name>/alone, with no other test
# beside it; the shards leave them out.
# COST: about how long a shard runs (seconds, 2 cores), for CTest to start
# the long ones first where it has no times of its own yet (a fresh clone,
# as CI's): otherwise a long shard started last runs on alone at the end.
function(qvd_tests name)
  if(NOT QVD_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_GTEST_MAIN" "SHARDS;SERIAL;COST" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  # A unity build: the test sources compile in groups, so names at file scope
  # (anonymous namespaces included) must differ across a folder's tests.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  # Tables of cases name only the fields a case sets (designated
  # initializers); GCC 12 warns for every field left to its default.
  target_compile_options(${name} PRIVATE -Wno-missing-field-initializers)
  qvd_precompiled(${name} qvd_pch_tests)
  if(NOT ARG_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set(shards ${QVD_TEST_SHARDS})
  if(ARG_SHARDS AND ARG_SHARDS GREATER shards)
    set(shards ${ARG_SHARDS})
  endif()
  qvd_gtest_shards(${name} ${shards} 1200 SERIAL "${ARG_SERIAL}" COST "${ARG_COST}")
endfunction()

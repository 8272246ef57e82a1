include(GoogleTest)

# corvid_add_test(NAME [SERIAL] [LOCK resource] LABELS label... SOURCES src... [LIBS lib...])
# One GoogleTest program per call. Each of its tests is a ctest entry of its own, NAME.Suite.Test,
# under the given labels, so that ctest runs a program's tests side by side; SERIAL runs each of
# them with no other test beside it (for tests that change a file of the build tree others read),
# LOCK with no other test that holds the same resource.
# The tests are listed when ctest runs (the program asked with --gtest_list_tests once after each
# build), so that building a tree does not start the programs. The programs labelled e2e are the
# dependencies of the target e2e_programs.
function(corvid_add_test name)
  cmake_parse_arguments(T "SERIAL" "LOCK" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    CORVID_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    CORVID_SOURCE_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
    CORVID_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} TEST_PREFIX "${name}." NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300)
  # The entries' properties are set by a script ctest reads after the listing's, over the names
  # it listed: the listing's script takes a property's value apart at its blanks, which would
  # leave a program of several labels with its first alone and the properties after them lost.
  if(T_SERIAL)
    set(serial TRUE)
  else()
    set(serial FALSE)
  endif()
  set(lock "")
  if(T_LOCK)
    set(lock " RESOURCE_LOCK ${T_LOCK}")
  endif()
  set(properties ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${properties}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\" TIMEOUT 600 RUN_SERIAL ${serial}${lock})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
  if("e2e" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY CORVID_E2E_PROGRAMS ${name})
  endif()
endfunction()

# corvid_add_bench(NAME SOURCES src... [LIBS lib...])
# Benchmarks share the tests' support library (frames, the pool, quiet messages).
function(corvid_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} corvid_test_support benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# corvid_prefix_path(VAR SUFFIX HELP OLD_HELP)
# A path setting that follows the install prefix unless the user sets it: left empty, VAR is
# <prefix>/SUFFIX of each configure (a normal variable shadowing the empty cache entry), so no
# path derived from the prefix stays in the cache. A tree configured when the entry cached its
# derived path (its help text then was OLD_HELP) gets an entry that follows the prefix again.
function(corvid_prefix_path var suffix help old_help)
  get_property(cached_help CACHE ${var} PROPERTY HELPSTRING)
  get_property(cached_value CACHE ${var} PROPERTY VALUE)
  if(cached_help STREQUAL old_help AND cached_value MATCHES "/${suffix}$")
    set(${var} "" CACHE PATH "${help}" FORCE)
  endif()
  set(${var} "" CACHE PATH "${help}")
  get_property(cached_value CACHE ${var} PROPERTY VALUE)
  if(cached_value STREQUAL "")
    set(${var} "${CMAKE_INSTALL_PREFIX}/${suffix}" PARENT_SCOPE)
  endif()
endfunction()

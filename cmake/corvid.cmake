# corvid_add_test(NAME LABELS label... SOURCES src... [LIBS lib...])
# One GoogleTest program per call, run by ctest under the given labels.
function(corvid_add_test name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    CORVID_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    CORVID_SOURCE_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
    CORVID_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
endfunction()

# corvid_add_bench(NAME SOURCES src... [LIBS lib...])
# Benchmarks share the tests' support library (frames, the pool, quiet messages).
function(corvid_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} corvid_test_support benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
endfunction()

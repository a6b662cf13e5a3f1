# Runs bench_digest --quick and compares what it prints with bench/digest_quick.txt, so that a change
# to what the codec gives back (coded bytes, results, warnings, rows, batches) fails the test suite.
#   cmake -DDIGEST=<bench_digest> -DSOURCE_DIR=<source tree> -P digest_check.cmake
# When a change to the codec's output is intended, refresh the file and commit it with the change:
#   build/bench/bench_digest --quick > bench/digest_quick.txt
set(expected_file ${SOURCE_DIR}/bench/digest_quick.txt)
set(ENV{QFX_SOURCE_DIR} ${SOURCE_DIR})
execute_process(COMMAND ${DIGEST} --quick RESULT_VARIABLE rc OUTPUT_VARIABLE actual
  ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "bench_digest --quick failed (${rc}):\n${errors}")
endif()
file(READ ${expected_file} expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "The codec's output has changed: bench_digest --quick prints\n${actual}"
    "where bench/digest_quick.txt holds\n${expected}"
    "If the change is intended, refresh the file and commit it with the change:\n"
    "  build/bench/bench_digest --quick > bench/digest_quick.txt")
endif()

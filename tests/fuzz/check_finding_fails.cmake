# SPDX-License-Identifier: MIT
# The fuzz test's CTest entry, with its options and skip status, run by
# CTest on a fuzzer whose model differs from the program on a seed: the
# entry must be counted as failed, not skipped nor passed, and the input
# must be saved.
#   cmake -DCTEST=... -DFUZZER=... -DOPTIONS="..." -DSKIP_STATUS=N -DSEEDS=DIR -DWORK=DIR -P check_finding_fails.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
separate_arguments(options UNIX_COMMAND "${OPTIONS}")
set(command "${FUZZER}")
foreach(word IN LISTS options ITEMS "-artifact_prefix=${WORK}/" "${WORK}/corpus" "${SEEDS}")
  string(APPEND command " [==[${word}]==]")
endforeach()
file(WRITE ${WORK}/CTestTestfile.cmake
  "add_test(fuzz_parse_differential ${command})\n"
  "set_tests_properties(fuzz_parse_differential PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE ${SKIP_STATUS})\n")
execute_process(COMMAND ${CTEST} --test-dir ${WORK} --output-on-failure
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB saved ${WORK}/crash-*)
if(result EQUAL 0 OR NOT out MATCHES "\\*\\*\\*Failed" OR out MATCHES "Skipped|Not Run")
  message(FATAL_ERROR "a difference did not fail the entry (ctest ended with ${result}):\n${out}")
endif()
if(NOT saved)
  message(FATAL_ERROR "the failing input was not saved in ${WORK}:\n${out}")
endif()
message(STATUS "the difference failed the entry, its input saved as ${saved}")

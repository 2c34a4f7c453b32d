# Runs PROGRAM on INPUT and passes only when UBSan reported the planted
# overflow and the run ended with a failure.
execute_process(COMMAND ${PROGRAM} ${INPUT}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT output MATCHES "runtime error")
  message(FATAL_ERROR "no UBSan report for the planted overflow:\n${output}")
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "UBSan reported the overflow but the run passed:\n${output}")
endif()
message(STATUS "the planted overflow stopped the run (exit ${result})")

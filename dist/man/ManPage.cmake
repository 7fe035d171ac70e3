# Builds one man page: scdoc source in, gzip-compressed roff out.
#   cmake -DSCDOC=... -DSOURCE=page.1.scd -DOUTPUT=page.1.gz -P ManPage.cmake
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_VARIABLE roff RESULT_VARIABLE result
  ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}: ${error}")
endif()
string(REGEX REPLACE "\\.gz$" "" plain ${OUTPUT})
file(WRITE ${plain} "${roff}")
# -n: no name or time stamp in the archive, so that the build is reproducible.
execute_process(COMMAND gzip -9nf ${plain} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${plain}")
endif()

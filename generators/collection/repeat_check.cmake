# Grows a small collection twice, in one process and in two, and fails unless both files are
# the same bytes: measuring in worker processes must not change what the tool keeps.
#   cmake -DTOOL=collection_tool -DCORE=repeat_check_core.txt -DWORK=dir -P repeat_check.cmake
foreach(jobs 1 2)
  execute_process(
    COMMAND ${TOOL} generate --core ${CORE} --count 4 --spare 0 --jobs ${jobs} --out ${WORK}/repeat_${jobs}.zar
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "collection_tool generate --jobs ${jobs} failed (${result}):\n${errors}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/repeat_1.zar ${WORK}/repeat_2.zar RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "two runs of the same generation wrote different files")
endif()

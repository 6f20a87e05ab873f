# Fails when the committed TypeScript bindings differ from what the program
# generates now. Arguments: PROGRAM, COMMITTED, OUT.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env WEXA_GENERATE=${OUT} ${PROGRAM}
  RESULT_VARIABLE rc
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generating the bindings failed (${rc}): ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${OUT} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "app/wexa_frontend/src/bindings.ts is stale: the bound services changed. "
                      "Regenerate it with 'make bindings' (the new text is in ${OUT}).")
endif()

# Configures the fixture with one CASE and checks the outcome:
#   EXPECT = "ok" or a regular expression the failing configure must print.
set(bin ${WORK_DIR}/${CASE})
file(REMOVE_RECURSE ${bin})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${bin} -G Ninja -DCASE=${CASE} -DORVANTA_CMAKE_DIR=${CMAKE_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${bin})
if(EXPECT STREQUAL "ok")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure of case ${CASE} failed:\n${err}")
  endif()
else()
  if(rc EQUAL 0)
    message(FATAL_ERROR "configure of case ${CASE} passed; expected it to fail with: ${EXPECT}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " flat "${err}")
  if(NOT flat MATCHES "${EXPECT}")
    message(FATAL_ERROR "case ${CASE} failed, but without \"${EXPECT}\":\n${err}")
  endif()
endif()

# Builds the manual afresh from docs/manual/ in a work folder and compares it with the
# committed docs/README.HTM, so that the two cannot drift apart.
# Usage: cmake -DSKARVEL=... -DSOURCE_DIR=... -DWORK_DIR=... -P check_manual.cmake

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY ${SOURCE_DIR}/docs/manual DESTINATION ${WORK_DIR})

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env NO_COLOR=1 ${SKARVEL} manual.txt
  WORKING_DIRECTORY ${WORK_DIR}/manual
  OUTPUT_VARIABLE report
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR report MATCHES "Found errors" OR NOT report MATCHES "Successfully created")
  message(FATAL_ERROR "Building the manual failed (status ${status}):\n${report}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/README.HTM ${SOURCE_DIR}/docs/README.HTM
  RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "docs/README.HTM differs from a fresh build of docs/manual/manual.txt; "
                      "run 'skarvel manual.txt' in docs/manual and commit the result.")
endif()

# Follows the README's quick start after the build: its install command, with this build in place
# of build/release and a scratch folder in place of the home folder, then its run of the example
# site through the PATH, as the README's `skarvel ...` commands find the program.
# Usage: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P check_readme_install.cmake

file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "## " end)
string(SUBSTRING "${readme}" 0 ${end} quick_start)
set(install_line "cmake --install build/release --prefix ~/.local")
set(run_line "(cd examples/site && skarvel site.txt)")
foreach(line "${install_line}" "${run_line}")
  string(FIND "${quick_start}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the README's quick start has no line \"${line}\"")
  endif()
endforeach()

set(home ${WORK_DIR}/home)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${home}/.local
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the README's install command failed:\n${log}")
endif()

file(COPY ${SOURCE_DIR}/examples/site DESTINATION ${WORK_DIR}/examples)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env NO_COLOR=1 "PATH=${home}/.local/bin:$ENV{PATH}"
          sh -c "cd examples/site && skarvel site.txt"
  WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR report MATCHES "Found errors" OR NOT EXISTS
                                                          ${WORK_DIR}/examples/site/index.htm)
  message(FATAL_ERROR "skarvel, found through the PATH, failed on the example site "
                      "(status ${status}):\n${report}")
endif()

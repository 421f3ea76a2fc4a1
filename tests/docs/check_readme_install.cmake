# Follows the README's quick start after the build: its install command, with this build in place
# of build/release and a scratch folder in place of the home folder, then its run of the example
# site with the installed program, which the README's later `skarvel ...` find through the PATH.
# Usage: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P check_readme_install.cmake

file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "## " end)
string(SUBSTRING "${readme}" 0 ${end} quick_start)
# The quick start's first command, one line, ends by installing and running the installed program.
set(first_line
    "cmake --preset release && cmake --build --preset release && cmake --install build/release --prefix ~/.local && (cd examples/site && ~/.local/bin/skarvel site.txt)"
)
string(FIND "${quick_start}" "```sh\n${first_line}\n```" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the README's quick start does not begin with the line \"${first_line}\"")
endif()

set(home ${WORK_DIR}/home)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${home}/.local
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the README's install command failed:\n${log}")
endif()

file(COPY ${SOURCE_DIR}/examples/site DESTINATION ${WORK_DIR}/examples)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env NO_COLOR=1 "HOME=${home}" sh -c
          "cd examples/site && ~/.local/bin/skarvel site.txt && PATH=\"$HOME/.local/bin:$PATH\" skarvel --version"
  WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR report MATCHES "Found errors" OR NOT EXISTS
                                                          ${WORK_DIR}/examples/site/index.htm)
  message(FATAL_ERROR "skarvel, found through the PATH, failed on the example site "
                      "(status ${status}):\n${report}")
endif()

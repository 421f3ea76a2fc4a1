# The VS Code extension in contrib/textmate carries the version skarvel --version prints, in the
# form VS Code and its marketplace accept (MAJOR.MINOR.PATCH, no pre-release tag). The letter of
# "Skarvel v.0.9.b" counts as the patch number, a = 1: 0.9.b is 0.9.2, after the 0.9.0 of 0.9
# and before 0.9.3 (0.9.c) and 0.10.0, as the program's versions follow each other.
# Usage: cmake -DSKARVEL=... -DSOURCE_DIR=... -P extension_version.cmake

execute_process(COMMAND ${SKARVEL} --version OUTPUT_VARIABLE output RESULT_VARIABLE status)
string(REGEX REPLACE "\n$" "" banner "${output}")
if(NOT status EQUAL 0 OR NOT banner MATCHES "^Skarvel v\\.([0-9]+)\\.([0-9]+)(\\.([0-9]+|[a-z]))?$")
  message(FATAL_ERROR "skarvel --version (status ${status}) printed no version of a known form:\n"
                      "${output}")
endif()
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(patch "${CMAKE_MATCH_4}")
if(patch STREQUAL "")
  set(patch 0)
elseif(patch MATCHES "^[a-z]$")
  string(FIND "abcdefghijklmnopqrstuvwxyz" ${patch} index)
  math(EXPR patch "${index} + 1")
endif()
set(expected ${major}.${minor}.${patch})

file(READ ${SOURCE_DIR}/contrib/textmate/package.json manifest)
string(JSON version ERROR_VARIABLE error GET "${manifest}" version)
if(error)
  message(FATAL_ERROR "contrib/textmate/package.json: no version: ${error}")
endif()
if(NOT version STREQUAL expected)
  message(FATAL_ERROR "contrib/textmate/package.json has version ${version}; skarvel --version "
                      "prints \"${banner}\", which is ${expected} for VS Code")
endif()

# The install command of contrib/README.md names the extension's folder after its version.
file(STRINGS ${SOURCE_DIR}/contrib/README.md folders REGEX "extensions/skarvel\\.skarvel-")
if(NOT folders)
  message(FATAL_ERROR "contrib/README.md names no extension folder skarvel.skarvel-VERSION")
endif()
string(REPLACE "." "\\." expected_pattern ${expected})
foreach(line IN LISTS folders)
  if(NOT line MATCHES "extensions/skarvel\\.skarvel-${expected_pattern}( |$)")
    message(FATAL_ERROR "contrib/README.md installs another version than ${expected}: ${line}")
  endif()
endforeach()
message(STATUS "VS Code extension version ${version}, as skarvel --version: ${banner}")

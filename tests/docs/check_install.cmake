# Installs the build into a temporary DESTDIR and runs the installed binary on every installed
# example site, so that a missing or misplaced install rule fails.
# Usage: cmake -DBUILD_DIR=... -DWORK_DIR=... -DBINDIR=... -DMANDIR=... -DDOCDIR=... -DDATADIR=...
#              -P check_install.cmake

set(root ${WORK_DIR}/root)
set(prefix /usr)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
          ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed:\n${log}")
endif()

set(installed ${root}${prefix})
set(skarvel ${installed}/${BINDIR}/skarvel)
foreach(file ${skarvel} ${installed}/${MANDIR}/man1/skarvel.1.gz ${installed}/${DOCDIR}/README.HTM
             ${installed}/${DOCDIR}/readme.txt ${installed}/${DOCDIR}/copyright
             ${installed}/${DOCDIR}/changelog.gz ${installed}/${DOCDIR}/examples/Makefile
             ${installed}/${DATADIR}/vim/vimfiles/ftdetect/skarvel.vim
             ${installed}/${DATADIR}/vim/vimfiles/syntax/skarvel.vim
             ${installed}/${DATADIR}/skarvel/textmate/package.json
             ${installed}/${DATADIR}/skarvel/textmate/skarvel.tmLanguage.json)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The copyright file carries the licence of LICENSE word for word, below its Expat field.
get_filename_component(source_dir ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
file(READ ${source_dir}/LICENSE license)
string(REGEX REPLACE "^.*(Permission is hereby granted)" "\\1" license "${license}")
file(READ ${installed}/${DOCDIR}/copyright copyright)
string(REGEX REPLACE "^.*\nLicense: Expat\n" "" shipped "${copyright}")
string(REPLACE "\n .\n" "\n\n" shipped "${shipped}")
string(REGEX REPLACE "(^|\n) " "\\1" shipped "${shipped}")
if(NOT shipped STREQUAL license)
  message(FATAL_ERROR "the installed copyright file does not carry LICENSE's text:\n${copyright}")
endif()

file(GLOB scripts ${installed}/${DOCDIR}/examples/*/*.txt)
if(NOT scripts)
  message(FATAL_ERROR "no example site installed")
endif()
foreach(script ${scripts})
  get_filename_component(site_dir ${script} DIRECTORY)
  get_filename_component(site ${site_dir} NAME)
  file(GLOB shipped_pages ${site_dir}/*.htm)
  if(shipped_pages)
    message(FATAL_ERROR "built pages were installed: ${shipped_pages}")
  endif()
  file(COPY ${site_dir} DESTINATION ${WORK_DIR}/run)
  get_filename_component(script_name ${script} NAME)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env NO_COLOR=1 ${skarvel} ${script_name}
    WORKING_DIRECTORY ${WORK_DIR}/run/${site}
    OUTPUT_VARIABLE report RESULT_VARIABLE status)
  file(GLOB pages ${WORK_DIR}/run/${site}/*.htm)
  if(NOT status EQUAL 0 OR report MATCHES "Found errors" OR NOT pages)
    message(FATAL_ERROR "the installed skarvel failed on ${site} (status ${status}):\n${report}")
  endif()
endforeach()

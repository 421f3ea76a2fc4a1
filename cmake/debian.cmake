# The POSIX program's install rules and its Debian package (CPack): the files where Debian's
# layout wants them, the copyright file made from LICENSE, the man page and the changelog
# compressed, and the binary stripped. Included from the top CMakeLists.txt.

include(GNUInstallDirs)
# Modes fixed here, not taken from the checkout, so that a umask of 002 or a stray execute bit
# does not reach the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(skarvel_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The man page and the changelog are installed gzip-compressed, as Debian's layout wants; -n
# leaves the name and time stamp out, so that the package is the same from build to build.
find_program(SKARVEL_GZIP gzip REQUIRED)
# The changelog's newest entry names the version.
configure_file(packaging/changelog.in packaging/changelog @ONLY)
set(skarvel_gzipped)
foreach(doc ${PROJECT_SOURCE_DIR}/docs/skarvel.1 ${PROJECT_BINARY_DIR}/packaging/changelog)
  get_filename_component(doc_name ${doc} NAME)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/${doc_name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${doc} ${doc_name}
    COMMAND ${SKARVEL_GZIP} -9nf ${doc_name}
    DEPENDS ${doc}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    VERBATIM)
  list(APPEND skarvel_gzipped ${PROJECT_BINARY_DIR}/${doc_name}.gz)
endforeach()
add_custom_target(skarvel_gzipped_docs ALL DEPENDS ${skarvel_gzipped})

# Debian's machine-readable copyright file, carrying the licence text of LICENSE (its
# permission notice and disclaimer, each line indented, empty lines written as " .").
set(SKARVEL_CONTACT "The Skarvel Authors <skarvel@example.org>")
set(SKARVEL_HOMEPAGE "https://skarvel.example.org/")
file(READ LICENSE skarvel_license)
string(REGEX REPLACE "^.*(Permission is hereby granted)" "\\1" skarvel_license "${skarvel_license}")
string(STRIP "${skarvel_license}" skarvel_license)
string(REPLACE "\n\n" "\n.\n" skarvel_license "${skarvel_license}")
string(REPLACE "\n" "\n " SKARVEL_LICENSE_TEXT " ${skarvel_license}")
configure_file(packaging/copyright.in copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)

install(TARGETS skarvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compilers' notes, as Debian's tools do.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(
        COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:skarvel>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
install(FILES ${PROJECT_BINARY_DIR}/skarvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        PERMISSIONS ${skarvel_file_mode})
install(FILES docs/README.HTM docs/readme.txt ${PROJECT_BINARY_DIR}/copyright
              ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${skarvel_file_mode})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILE_PERMISSIONS ${skarvel_file_mode}
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE
        PATTERN "*.htm" EXCLUDE PATTERN "*.d" EXCLUDE PATTERN ".gitignore" EXCLUDE)
# The editor files where editors find them with no setup: Debian's Vim reads the system's
# add-ons from /usr/share/vim/vimfiles. The TextMate folder is the VS Code extension as it stands
# in contrib/, without the script that writes its Sublime Text grammar.
foreach(vim_file ftdetect/skarvel.vim syntax/skarvel.vim)
  get_filename_component(vim_dir ${vim_file} DIRECTORY)
  install(FILES contrib/vim/${vim_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/${vim_dir}
          PERMISSIONS ${skarvel_file_mode})
endforeach()
install(FILES contrib/textmate/package.json contrib/textmate/language-configuration.json
              contrib/textmate/skarvel.tmLanguage.json contrib/textmate/Skarvel.tmLanguage
        DESTINATION ${CMAKE_INSTALL_DATADIR}/skarvel/textmate PERMISSIONS ${skarvel_file_mode})

set(CPACK_PACKAGE_NAME skarvel)
# scripts/package checks that the package, its changelog and skarvel --version agree.
set(CPACK_PACKAGE_VERSION ${SKARVEL_VERSION})
set(CPACK_PACKAGE_VENDOR "The Skarvel Authors")
set(CPACK_PACKAGE_CONTACT "${SKARVEL_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SKARVEL_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The summary above is the synopsis; this is the text below it.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Skarvel builds a small web site of up to ten static HTML pages from one"
  "plain-text page script, whose one-letter commands write raw HTML, links,"
  "bold and italic text and include shared files, each to the pages it names."
  "It checks that every link address gets its link text and reports mistakes"
  "with their line numbers. A second mode turns an HTML page into a script.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${SKARVEL_HOMEPAGE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# Library dependencies are read from the binary where the Debian tool for it is installed.
find_program(SKARVEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SKARVEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

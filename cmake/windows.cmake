# The native Windows console program (cross-built on Debian with cmake/mingw-w64-x86_64.cmake,
# or built natively with MinGW-w64, which is untested), its zip and its tests under Wine.
# Included from the top CMakeLists.txt in place of the POSIX program's part.

# The Win32 disk and console; only the program links it.
add_library(skarvel_platform_windows STATIC
  src/platform/windows/windows_console.cpp
  src/platform/windows/windows_errors.cpp
  src/platform/windows/windows_file_system.cpp
  src/platform/windows/windows_watcher.cpp)
target_compile_definitions(skarvel_platform_windows PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
# shell32 splits the command line (CommandLineToArgvW).
target_link_libraries(skarvel_platform_windows PUBLIC skarvel_core shell32 PRIVATE skarvel_warnings)

add_executable(skarvel src/driver/main_windows.cpp)
target_link_libraries(skarvel PRIVATE skarvel_platform_windows skarvel_serve skarvel_core
                                      skarvel_warnings)
# A console program whose runtimes are linked in (the toolchain's -static): skarvel.exe runs
# with no DLL beside it.
target_link_options(skarvel PRIVATE -static)

# The zip: the program, the manual and the quick reference, the licence and the example sites,
# every text file with CR LF line ends, as Windows' editors expect. The examples' Makefile is
# left out: it needs a POSIX shell. The licence gets the .txt that lets Windows open it.
set(skarvel_zip_texts
  docs/README.HTM docs/readme.txt LICENSE
  examples/site/site.txt examples/site/menu.inc
  examples/garden/garden.txt examples/garden/head.inc)
set(skarvel_zip_files)
foreach(text ${skarvel_zip_texts})
  set(out ${PROJECT_BINARY_DIR}/zip/${text})
  if(text STREQUAL "LICENSE")
    set(out ${PROJECT_BINARY_DIR}/zip/LICENSE.txt)
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${text} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${text} ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    VERBATIM)
  list(APPEND skarvel_zip_files ${out})
endforeach()
add_custom_target(skarvel_zip_texts ALL DEPENDS ${skarvel_zip_files})

install(TARGETS skarvel RUNTIME DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/zip/docs/README.HTM ${PROJECT_BINARY_DIR}/zip/docs/readme.txt
              ${PROJECT_BINARY_DIR}/zip/LICENSE.txt
        DESTINATION .)
foreach(text ${skarvel_zip_texts})
  if(text MATCHES "^examples/")
    get_filename_component(folder ${text} DIRECTORY)
    install(FILES ${PROJECT_BINARY_DIR}/zip/${text} DESTINATION ${folder})
  endif()
endforeach()

set(CPACK_PACKAGE_NAME skarvel)
set(CPACK_PACKAGE_VERSION ${SKARVEL_VERSION})
set(CPACK_PACKAGE_VENDOR "The Skarvel Authors")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(SKARVEL_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()

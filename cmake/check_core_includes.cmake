# Fails when a source of the core includes an operating system's header: the core reaches the
# system only through the file-system interface, which the platform targets implement.
# Usage: cmake -DSOURCES=<file;file...> -DSTAMP=<file> -P check_core_includes.cmake
set(refused "")
foreach(source IN LISTS SOURCES)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" header "${line}")
    # The C++ library's own headers are fine, but not those that reach the system through it.
    # Of the C headers, only the processor's vector intrinsics are.
    if(header MATCHES "\\.h$" AND NOT header MATCHES "^[a-z0-9]+intrin\\.h$")
      list(APPEND refused "${source}: <${header}>")
    elseif(header MATCHES "^(cstdio|csignal|filesystem|fstream|iostream|thread)$")
      list(APPEND refused "${source}: <${header}>")
    endif()
  endforeach()
endforeach()
if(refused)
  list(JOIN refused "\n  " text)
  message(FATAL_ERROR "The core may not include system headers; move this code to a platform "
                      "target:\n  ${text}")
endif()
file(TOUCH "${STAMP}")

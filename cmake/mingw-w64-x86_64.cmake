# Cross-builds the native Windows console program on Debian with the MinGW-w64 compilers of
# g++-mingw-w64-x86-64-posix (the posix thread model, whose C++ library has std::thread and
# friends). Used by the windows presets.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(skarvel_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${skarvel_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${skarvel_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${skarvel_mingw}-windres)

# Libraries, headers and packages come from the MinGW-w64 tree only, never from the build
# machine's own; programs (the emulator, the host compiler) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${skarvel_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C, C++ and thread runtimes linked into every program, so that skarvel.exe (and each test
# program) runs with no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

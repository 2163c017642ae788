# Cross-compiling for 64-bit Windows with MinGW-w64:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUENLOW_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triple of the MinGW-w64 tools")

# The -posix builds have the thread model std::thread and std::mutex need.
find_program(CMAKE_C_COMPILER NAMES ${QUENLOW_MINGW_PREFIX}-gcc-posix ${QUENLOW_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QUENLOW_MINGW_PREFIX}-g++-posix ${QUENLOW_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QUENLOW_MINGW_PREFIX}-windres windres)

# Appended, so that -DCMAKE_FIND_ROOT_PATH=<a Qt built for MinGW> still counts.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QUENLOW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs then run without the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# Lets tests and try_run programs run on the build machine, where Wine is installed.
find_program(QUENLOW_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUENLOW_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENLOW_WINE})
endif()

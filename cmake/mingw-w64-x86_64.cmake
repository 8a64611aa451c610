# Cross-builds for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix-threads variant of the compiler is taken where it is installed:
# std::thread (velkit's jobs) needs it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELPACK_MINGW x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${VELPACK_MINGW}-gcc-posix ${VELPACK_MINGW}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VELPACK_MINGW}-g++-posix ${VELPACK_MINGW}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VELPACK_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELPACK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and other programs run at build time go through Wine.
find_program(VELPACK_WINE NAMES wine wine64)
if(VELPACK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELPACK_WINE})
endif()

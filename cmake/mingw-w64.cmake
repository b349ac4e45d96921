# Cross-building the kit for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix: the POSIX thread model, which GoogleTest needs).
# Programs are linked statically, so they need no DLL beside them; tests and
# examples run through Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kit_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kit_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kit_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${kit_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${kit_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(KIT_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(KIT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIT_WINE})
endif()

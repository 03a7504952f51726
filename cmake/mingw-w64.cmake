# Cross-building the Windows programs on Debian with mingw-w64 (the "posix"
# thread model, which std::thread in the tests needs), and running what was
# built under Wine, so that ctest runs the Windows tests on this machine.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 package puts the 64-bit loader here, not on PATH.
find_program(VELOMAR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELOMAR_WINE64)
  # One Wine prefix per build directory, made once (tests/windows-build-and-test.sh
  # runs wineboot before ctest); Wine's own diagnostics stay off so that the
  # programs' standard error is theirs alone. tests/wine_run.sh starts a test
  # program once more when Wine did not start it.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine" WINEDEBUG=-all "WINELOADER=${VELOMAR_WINE64}"
      bash "${CMAKE_CURRENT_LIST_DIR}/../tests/wine_run.sh" "${VELOMAR_WINE64}")
endif()

# 32-bit Windows (i686) with MinGW-w64. These machines cannot run 32-bit
# programs, so no emulator is set: the build is built, its tests run from the
# 64-bit build of the same sources.
set(FOTA_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

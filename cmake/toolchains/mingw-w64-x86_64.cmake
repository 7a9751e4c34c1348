# 64-bit Windows (x86_64) with MinGW-w64. ctest and test discovery run the
# programs under Wine through scripts/wine.sh (its own prefix under build/).
set(FOTA_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
get_filename_component(_fota_root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_fota_root}/scripts/wine.sh)

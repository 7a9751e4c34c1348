# Shared part of the MinGW-w64 cross toolchains (Debian's posix-thread
# variants, for std::thread and std::stop_token). Included by the two files
# beside it after they set FOTA_MINGW_ARCH (i686 or x86_64).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${FOTA_MINGW_ARCH})
set(FOTA_MINGW_TRIPLE ${FOTA_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${FOTA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FOTA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FOTA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FOTA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that stand alone: libgcc, libstdc++ and winpthreads linked in, no
# MinGW DLL needed beside the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

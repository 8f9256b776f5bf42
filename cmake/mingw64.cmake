# Toolchain file for 64-bit Windows with Debian's mingw-w64 (posix thread
# model), against the sysroot that scripts/windows-sysroot.sh lays out:
#   cmake --preset windows
# or by hand: -DCMAKE_TOOLCHAIN_FILE=cmake/mingw64.cmake -DWIN64_SYSROOT=DIR.
# The sysroot is build/win64/sysroot of this tree unless WIN64_SYSROOT (cache
# or environment) says otherwise. ctest runs the test programs under wine64
# through scripts/winerun.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${MINGW_TRIPLE}-windres)
set(CMAKE_AR           /usr/bin/${MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

get_filename_component(_folidex_tree "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT WIN64_SYSROOT)
    if(DEFINED ENV{WIN64_SYSROOT})
        set(WIN64_SYSROOT "$ENV{WIN64_SYSROOT}")
    else()
        set(WIN64_SYSROOT "${_folidex_tree}/build/win64/sysroot")
    endif()
endif()
set(WIN64_SYSROOT "${WIN64_SYSROOT}" CACHE PATH "Windows sysroot (headers, import libraries, DLLs)")
# try_compile projects see the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WIN64_SYSROOT)

set(CMAKE_FIND_ROOT_PATH "${WIN64_SYSROOT}" /usr/${MINGW_TRIPLE})
list(APPEND CMAKE_PREFIX_PATH "${WIN64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's build tools (moc, rcc, uic) come from Debian's qt6-base-dev-tools, of
# the same version (6.4.2); Debian keeps their CMake files under the multiarch
# folder.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# pkg-config looks at the sysroot only (its .pc files are relocatable).
set(ENV{PKG_CONFIG_LIBDIR} "${WIN64_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# ctest (and try_run) run Windows programs with wine64, the sysroot's DLLs on
# their path.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS "${_folidex_tree}/scripts/winerun.sh")
    set(CMAKE_CROSSCOMPILING_EMULATOR
        /usr/bin/env "WIN64_SYSROOT=${WIN64_SYSROOT}" "${_folidex_tree}/scripts/winerun.sh")
endif()

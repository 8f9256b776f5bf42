# Flags every target of the project shares.
add_library(folidex_common INTERFACE)
target_compile_features(folidex_common INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(folidex_common INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic>
    $<$<CXX_COMPILER_ID:MSVC>:/W4>)
target_compile_definitions(folidex_common INTERFACE QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
# The builds CI runs (the sanitizer build, the Windows build) fail on a
# warning; a local build may set it as well.
option(FOLIDEX_WERROR "Treat compiler warnings as errors" OFF)
if(FOLIDEX_WERROR)
    target_compile_options(folidex_common INTERFACE $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror> $<$<CXX_COMPILER_ID:MSVC>:/WX>)
endif()

# Explicit string conversions in the program's own code; linked privately by
# each product target, so tests may write plain literals.
add_library(folidex_strict INTERFACE)
target_compile_definitions(folidex_strict INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(FOLIDEX_SANITIZE)
    target_compile_options(folidex_common INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(folidex_common INTERFACE -fsanitize=address,undefined)
endif()

# The fuzz build (clang only): every target is instrumented for libFuzzer and
# the sanitizers; the fuzz targets add the fuzzer's own main (tests/fuzz).
option(FOLIDEX_FUZZ "Build the libFuzzer targets of tests/fuzz (clang)" OFF)
if(FOLIDEX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "FOLIDEX_FUZZ needs clang (the fuzz preset sets clang++-14)")
    endif()
    target_compile_options(folidex_common INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(folidex_common INTERFACE -fsanitize=address,undefined)
endif()

# qpdf spends a good part of its time in malloc and free; a faster allocator
# for the whole process (the engine module included) speeds every job up. The
# sanitizers bring their own allocator.
# FOLIDEX_SYSTEM_ALLOCATOR keeps the C library's allocator, for heap
# profilers such as heaptrack, which tcmalloc hides allocations from.
function(folidex_use_fast_allocator target)
    if(FOLIDEX_SANITIZE OR FOLIDEX_FUZZ OR FOLIDEX_SYSTEM_ALLOCATOR)
        return()
    endif()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TCMALLOC IMPORTED_TARGET libtcmalloc_minimal)
    if(TCMALLOC_FOUND)
        # Nothing calls it by name, so keep the linker from dropping it.
        target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed PkgConfig::TCMALLOC -Wl,--pop-state)
        # app/FastAllocator.h: the settings it is started with.
        target_compile_definitions(${target} PRIVATE FOLIDEX_FAST_ALLOCATOR)
    endif()
endfunction()

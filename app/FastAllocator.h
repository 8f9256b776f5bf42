#pragma once

// Settings for the allocator the programs are linked with on Linux
// (tcmalloc, see folidex_use_fast_allocator in cmake/CommonConfig.cmake).
//
// tcmalloc hands blocks between a thread's own cache and the lists shared by
// all threads 32 at a time by default. A merge parses its sources on several
// threads at once, each allocating hundreds of thousands of small objects,
// and they queue on the shared lists' locks: the first source, which the
// merge waits for, took half as long again to read as on its own. Batches of
// 1024 end that wait, for no more memory. tcmalloc reads the setting only
// from the environment the process started with, before main, so the
// program starts itself once more with it.

#if defined(FOLIDEX_FAST_ALLOCATOR) && defined(__linux__)
#include <cstdlib>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FastAllocator {

#if defined(FOLIDEX_FAST_ALLOCATOR) && defined(__linux__)
// Whether the process was started from the program's own file, so that
// /proc/self/exe starts the program again: not when a loader or a tool runs
// it (ld.so given the program's name, valgrind), which /proc/self/exe then
// names instead.
inline bool startedFromOwnFile()
{
    const auto *started = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    struct stat asStarted = {};
    struct stat running = {};
    return started && stat(started, &asStarted) == 0 && stat("/proc/self/exe", &running) == 0
        && asStarted.st_dev == running.st_dev && asStarted.st_ino == running.st_ino;
}
#endif

// Call first thing in main. When the environment lacks the setting, runs the
// program anew (the same process, the same arguments) with it; returns when
// it is there already (as set by the user, or by the first start), when the
// program is built without tcmalloc, when it was not started from its own
// file, or when the new start fails; the program then goes on with the
// allocator's defaults.
inline void restartTuned(char *argv[])
{
#if defined(FOLIDEX_FAST_ALLOCATOR) && defined(__linux__)
    static constexpr const char *batch = "TCMALLOC_TRANSFER_NUM_OBJ";
    if (std::getenv(batch) || !startedFromOwnFile() || setenv(batch, "1024", 0) != 0)
        return;
    execv("/proc/self/exe", argv);
    unsetenv(batch);
#else
    (void)argv;
#endif
}

} // namespace FastAllocator

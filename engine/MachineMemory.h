#pragma once

#include <cstdint>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__linux__)
#include <cstdio>
#include <unistd.h>
#endif

namespace PdfSharp {

// The machine's memory in bytes: all of it, and what the system says it
// could give now without swapping. 0 where the system does not tell.
struct MachineMemory
{
    std::int64_t physical = 0;
    std::int64_t available = 0;
};

inline MachineMemory machineMemory()
{
    MachineMemory memory;
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        memory.physical = std::int64_t(status.ullTotalPhys);
        memory.available = std::int64_t(status.ullAvailPhys);
    }
#elif defined(__linux__)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        memory.physical = std::int64_t(pages) * pageSize;
    // MemAvailable counts the caches the kernel would drop, which free pages
    // (sysconf's _SC_AVPHYS_PAGES) leave out.
    if (FILE *info = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        long long kilobytes = 0;
        while (std::fgets(line, sizeof line, info)) {
            if (std::sscanf(line, "MemAvailable: %lld kB", &kilobytes) == 1) {
                memory.available = std::int64_t(kilobytes) * 1024;
                break;
            }
        }
        std::fclose(info);
    }
#endif
    return memory;
}

} // namespace PdfSharp

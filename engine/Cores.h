#pragma once

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace PdfSharp {

// The processor cores this process may run on: under taskset or a container's
// CPU limit fewer than the machine has. At least one.
inline int availableCores()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// Runs work on this thread and on up to threads - 1 more (fewer when no more
// can be started), and returns once every run has. Each run takes its share
// of a common queue; work must not throw.
inline void runOnThreads(int threads, const std::function<void()> &work)
{
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    work();
    for (std::thread &worker : workers)
        worker.join();
}

} // namespace PdfSharp

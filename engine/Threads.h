#pragma once

// The threads the engine and the jobs run their work on. Every thread started
// here is joined before what started it returns or is destroyed, so none is
// left running when the program ends.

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

// Threads each running one function, joined by join() or when the group is
// destroyed. Where the system gives no more threads, fewer start: work is
// to be shared so that those that did start (or the caller) do it all.
class ThreadGroup
{
public:
    ThreadGroup() = default;
    ~ThreadGroup() { join(); }
    ThreadGroup(const ThreadGroup &) = delete;
    ThreadGroup &operator=(const ThreadGroup &) = delete;

    // Starts up to count more threads running work; returns how many did.
    int start(int count, const std::function<void()> &work)
    {
        int started = 0;
        for (; started < count; ++started) {
            try {
                m_threads.emplace_back(work);
            } catch (const std::system_error &) {
                break;
            }
        }
        return started;
    }
    // Waits for every thread started to end.
    void join()
    {
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
    }
    size_t size() const { return m_threads.size(); }

private:
    std::vector<std::thread> m_threads;
};

// Runs work on this thread and on up to threads - 1 more (fewer when no more
// can be started), and returns once every run has. Each run takes its share
// of a common queue; work must not throw.
inline void runOnThreads(int threads, const std::function<void()> &work)
{
    ThreadGroup helpers;
    helpers.start(threads - 1, work);
    work();
}

} // namespace PdfSharp

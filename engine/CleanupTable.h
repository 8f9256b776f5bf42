#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace PdfSharp {

// The names of files a process must not leave behind when a signal ends it,
// such as the temporary file of a save under way. The table has a fixed size
// and is filled and emptied without locks or allocation, so that removeAll()
// may run in a signal handler, on any thread, while other threads go on using
// the table: it only reads names and calls unlink(2).
//
// The engine module and the program each keep one table of their own; the
// program's signal handler (for SIGINT, SIGTERM and SIGHUP) empties both. On
// Windows the names are wide, the files are removed with DeleteFileW, and
// what ends the process is a console control event, whose handler the system
// runs on a thread of its own.
template<int Capacity>
class CleanupTable
{
public:
#ifdef _WIN32
    using Char = wchar_t;
#else
    using Char = char;
#endif
    static constexpr std::size_t MaxName = 4096;

    // Holds name until release(); returns its slot, or -1 when the table is
    // full or the name too long (the file is then not removed by removeAll).
    // A file may be added before it exists.
    int add(const Char *name) noexcept
    {
        std::size_t length = 0;
        while (name[length] != 0)
            ++length;
        if (length >= MaxName)
            return -1;
        for (int slot = 0; slot < Capacity; ++slot) {
            int expected = Free;
            if (m_state[slot].compare_exchange_strong(expected, Filling, std::memory_order_acquire)) {
                std::memcpy(m_names[slot], name, (length + 1) * sizeof(Char));
                m_state[slot].store(Held, std::memory_order_release);
                return slot;
            }
        }
        return -1;
    }

    // add(name) into slot, then create() (which makes the file, throws
    // nothing, and returns what it returns), as one step for removeAll(): a
    // removeAll() on another thread waits until create() has returned, so the
    // file is made and held when it looks; once removeAll() has begun,
    // create() is not run and this thread waits for the process to end.
    // SIGINT, SIGTERM and SIGHUP are held back on this thread meanwhile, so
    // that their handler never waits for the thread it runs on. (Windows runs
    // its handler on a thread of its own: nothing to hold back there.)
    template<typename Create>
    auto addAndCreate(const Char *name, int &slot, Create &&create) -> decltype(create())
    {
#ifdef _WIN32
        m_creating.fetch_add(1);
        if (m_removing.load()) {
            m_creating.fetch_sub(1);
            while (true)
                Sleep(INFINITE);
        }
        slot = add(name);
        auto result = create();
        m_creating.fetch_sub(1);
        return result;
#else
        sigset_t ending;
        sigset_t before;
        sigemptyset(&ending);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&ending, signal);
        pthread_sigmask(SIG_BLOCK, &ending, &before);
        m_creating.fetch_add(1);
        if (m_removing.load()) {
            m_creating.fetch_sub(1);
            while (true)
                pause();
        }
        slot = add(name);
        auto result = create();
        m_creating.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return result;
#endif
    }

    // Forgets the name in slot (from add(); -1 is ignored). The file itself
    // is left alone.
    void release(int slot) noexcept
    {
        if (slot < 0 || slot >= Capacity)
            return;
        int expected = Held;
        // When removeAll() took the slot first, it stays taken: the process
        // is ending.
        m_state[slot].compare_exchange_strong(expected, Free, std::memory_order_release);
    }

    // Removes every file held, and keeps addAndCreate() from making more.
    // Async-signal-safe.
    void removeAll() noexcept
    {
        m_removing.store(true);
        // A file being made is waited for, though not for ever: a thread
        // stuck in open() must not keep the process from ending.
#ifdef _WIN32
        const ULONGLONG start = GetTickCount64();
        while (m_creating.load() > 0 && GetTickCount64() - start <= 3000)
            Sleep(1);
#else
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        while (m_creating.load() > 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec > 2)
                break;
        }
#endif
        for (int slot = 0; slot < Capacity; ++slot) {
            int expected = Held;
            if (m_state[slot].compare_exchange_strong(expected, Removing, std::memory_order_acquire)) {
#ifdef _WIN32
                DeleteFileW(m_names[slot]);
#else
                ::unlink(m_names[slot]);
#endif
            }
        }
    }

private:
    static_assert(std::atomic<int>::is_always_lock_free);
    enum : int {
        Free,
        Filling,
        Held,
        Removing
    };
    std::atomic<int> m_state[Capacity] = {};
    std::atomic<int> m_creating = 0;
    std::atomic<bool> m_removing = false;
    Char m_names[Capacity][MaxName];
};

} // namespace PdfSharp

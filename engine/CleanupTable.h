#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

#include <unistd.h>

namespace PdfSharp {

// The names of files a process must not leave behind when a signal ends it,
// such as the temporary file of a save under way. The table has a fixed size
// and is filled and emptied without locks or allocation, so that removeAll()
// may run in a signal handler, on any thread, while other threads go on using
// the table: it only reads names and calls unlink(2).
//
// The engine module and the program each keep one table of their own; the
// program's signal handler empties both.
template<int Capacity>
class CleanupTable
{
public:
    static constexpr std::size_t MaxName = 4096;

    // Holds name until release(); returns its slot, or -1 when the table is
    // full or the name too long (the file is then not removed by removeAll).
    // A file may be added before it exists.
    int add(const char *name) noexcept
    {
        const std::size_t length = std::strlen(name);
        if (length >= MaxName)
            return -1;
        for (int slot = 0; slot < Capacity; ++slot) {
            int expected = Free;
            if (m_state[slot].compare_exchange_strong(expected, Filling, std::memory_order_acquire)) {
                std::memcpy(m_names[slot], name, length + 1);
                m_state[slot].store(Held, std::memory_order_release);
                return slot;
            }
        }
        return -1;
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

    // Removes every file held. Async-signal-safe.
    void removeAll() noexcept
    {
        for (int slot = 0; slot < Capacity; ++slot) {
            int expected = Held;
            if (m_state[slot].compare_exchange_strong(expected, Removing, std::memory_order_acquire))
                ::unlink(m_names[slot]);
        }
    }

private:
    static_assert(std::atomic<int>::is_always_lock_free);
    enum : int { Free, Filling, Held, Removing };
    std::atomic<int> m_state[Capacity] = {};
    char m_names[Capacity][MaxName];
};

} // namespace PdfSharp

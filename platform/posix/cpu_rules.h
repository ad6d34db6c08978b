// What the speed mechanisms do with the CPUs a process may use.
// This table is the one place to read and change it. The ring's size, the
// read-ahead's thread, the first waits' look and the bare ring all ask it.
//
// What must hold:
// - Every ring size is a power of two.
// - A writer takes exactly these sizes (ring_layout.h asks the table), so no
//   reader of ours makes a ring its writer declines.
// - A count of 0 (the kernel did not say) gets the row for one CPU.
#pragma once

#include <sched.h>

#include <cstddef>

namespace platform::posix {

struct CpuRule {
    int cpus;                  // the least count of CPUs the row is for
    std::size_t ring_bytes;    // the ring a reader makes
    bool waits_look;           // a wait may look a while before it sleeps
    bool reads_file_on_thread; // a large file is read ahead on a thread
    bool times_stores;         // a writer times both kinds of stores (store_choice.h)
    bool reader_makes_pages;   // a reader makes its ring's pages while it waits for the first block
};

// By rising count; the last row whose count is reached holds.
inline constexpr CpuRule kCpuRules[] = {
    // The two ends take turns on one CPU, and each turn moves half a ring.
    // A larger ring means fewer turns. Looking would keep the peer off the CPU.
    // The reader shares the writer's CPU and its cache: ordinary stores.
    // Pages the reader made would only take the CPU from the writer.
    {1, 512 * 1024, false, false, false, false},
    // Within a core's second-level cache beside the buffers around it.
    // Ordinary stores won by 0.8 between near cores, streaming ones by 0.9-1.0
    // between far ones, and which two the ends get is not known ahead.
    // The reader, idle until the first block, makes the pages the writer
    // would make before its first pass over the ring (ring.h).
    {2, 256 * 1024, true, false, true, true},
    // The program's thread, the read-ahead's and the process the data goes to.
    // With the file read on a thread of its own, timing the stores gained
    // nothing measurable (0.99-1.04 of the time, as much as the placement of
    // the three alone moves it), so these stream as before.
    {3, 256 * 1024, true, true, false, true},
};

constexpr const CpuRule& cpu_rule_for(int cpus)
{
    const CpuRule* rule = &kCpuRules[0];
    for (const CpuRule& row : kCpuRules)
        if (cpus >= row.cpus) rule = &row;
    return *rule;
}

constexpr bool is_rule_ring_size(unsigned long long bytes)
{
    for (const CpuRule& row : kCpuRules)
        if (row.ring_bytes == bytes) return true;
    return false;
}

constexpr std::size_t largest_ring_bytes()
{
    std::size_t largest = 0;
    for (const CpuRule& row : kCpuRules)
        if (row.ring_bytes > largest) largest = row.ring_bytes;
    return largest;
}

constexpr bool every_ring_size_is_a_power_of_two()
{
    for (const CpuRule& row : kCpuRules)
        if (row.ring_bytes == 0 || (row.ring_bytes & (row.ring_bytes - 1)) != 0) return false;
    return true;
}
static_assert(every_ring_size_is_a_power_of_two(), "positions are taken modulo the ring's size with a mask");
static_assert(kCpuRules[0].cpus <= 1, "0 and 1 CPUs have a row");

// 0 where the kernel does not say.
inline int allowed_cpus()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

inline const CpuRule& cpu_rule_here() { return cpu_rule_for(allowed_cpus()); }

}  // namespace platform::posix

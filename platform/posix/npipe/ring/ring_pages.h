// The writer's making of the ring's pages ahead of its copies, a batch at a
// time rather than a fault at a time: 64 KiB first, then as much again as it
// has made each time, so that a short transfer pays only for the pages it
// reaches and a long one for a few calls.
//
// What must hold: every copy finds its pages made, however large the write.
// Where the kernel cannot make them (an older one), they fault as before.
#pragma once

#include "ring_counts.h"

#include <cstddef>
#include <cstdint>

namespace npipe::detail {

class RingPages {
public:
    // The ring's data and its size; nothing is made yet.
    void start(unsigned char* data, std::size_t capacity);

    // Makes the pages for the writer's bytes up to `end` (its count after the
    // copy), and a batch beyond, unless they are made already.
    void make_for(std::uint64_t end, RingCounts& counts)
    {
        if (end > made_ && made_ != capacity_) make_more(end, counts);
    }

private:
    void make_more(std::uint64_t end, RingCounts& counts);

    unsigned char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t made_ = 0;  // bytes of the data, from its start, whose pages are made
};

}  // namespace npipe::detail

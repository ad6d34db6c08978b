// The writer makes the ring's pages ahead of its copies, a batch at a time
// instead of a fault at a time. The first batch is 64 KiB, and each next one
// as much as all made so far. A short transfer pays only for the pages it
// reaches, and a long one for a few calls.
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

    // Makes the pages up to `end`, the writer's count after the copy, and a
    // batch beyond, unless they are made already.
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

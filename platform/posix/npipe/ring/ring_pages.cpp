#include "ring_pages.h"

#include "ring_map.h"

#include <sys/mman.h>

#include <algorithm>

namespace npipe::detail {
namespace {

constexpr std::size_t kFirstPagesBytes = 64 * 1024;

}  // namespace

void RingPages::start(unsigned char* data, std::size_t capacity)
{
    data_ = data;
    capacity_ = capacity;
    made_ = 0;
}

void RingPages::make_more(std::uint64_t end, RingCounts& counts)
{
    std::size_t upto = std::max<std::size_t>(2 * made_, kFirstPagesBytes);
    if (end > upto) upto = static_cast<std::size_t>(end);
    upto = std::min(upto, capacity_);
    // From the page that holds the first byte not yet made: where pages are
    // larger than the header, the data does not start on one.
    const auto page = static_cast<std::uintptr_t>(page_bytes());
    const auto first = reinterpret_cast<std::uintptr_t>(data_ + made_) & ~(page - 1);
    if (madvise(reinterpret_cast<void*>(first), reinterpret_cast<std::uintptr_t>(data_ + upto) - first,
                MADV_POPULATE_WRITE) == 0)
        ++counts.page_batches;
    made_ = upto;
    if (made_ < end && made_ < capacity_) ++counts.unmade_copies;
}

}  // namespace npipe::detail

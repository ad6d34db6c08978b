#include "ring_map.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace npipe::detail {
namespace {

std::size_t round_up(std::size_t size, std::size_t page) { return (size + page - 1) & ~(page - 1); }

// The mapping's whole reservation: a guard, the pages that hold `size`, a guard.
std::size_t reserved_bytes(std::size_t size, std::size_t page) { return round_up(size, page) + 2 * page; }

}  // namespace

std::size_t page_bytes()
{
    static const std::size_t page = [] {
        long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
    }();
    return page;
}

void* map_guarded(int fd, std::size_t size, std::size_t page)
{
    // One page more than the reservation, so it can start on a page of
    // `page` bytes whatever the kernel's own. The rest is given back.
    const std::size_t reserved = reserved_bytes(size, page);
    void* raw = mmap(nullptr, reserved + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return MAP_FAILED;
    auto* first = static_cast<unsigned char*>(raw);
    auto* start = reinterpret_cast<unsigned char*>(round_up(reinterpret_cast<std::uintptr_t>(first), page));
    if (start != first) munmap(first, static_cast<std::size_t>(start - first));
    if (start + reserved != first + reserved + page)
        munmap(start + reserved, static_cast<std::size_t>(first + page - start));
    void* inside = start + page;
    if (mmap(inside, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
        munmap(start, reserved);
        return MAP_FAILED;
    }
    return inside;
}

void unmap_guarded(void* map, std::size_t size, std::size_t page)
{
    munmap(static_cast<unsigned char*>(map) - page, reserved_bytes(size, page));
}

}  // namespace npipe::detail

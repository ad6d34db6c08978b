// A ring's shared memory is mapped between two inaccessible pages, so a copy
// that strayed faults there instead of touching anything of ours.
// The ring's layout is fixed (ring_layout.h), but the page size is not:
// 4 KiB here, 16 or 64 KiB on some kernels. So it is read at run time.
#pragma once

#include <cstddef>

namespace npipe::detail {

std::size_t page_bytes();

// Maps the first `size` bytes of `fd`, shared and writable, aligned to `page`.
// One inaccessible `page` stands before it and one after. MAP_FAILED on
// failure, with errno set.
void* map_guarded(int fd, std::size_t size, std::size_t page);

// Undoes map_guarded() with the same `size` and `page`.
void unmap_guarded(void* map, std::size_t size, std::size_t page);

}  // namespace npipe::detail

// Where a ring's shared memory is mapped: between two inaccessible pages, so
// that a copy that strayed faults there rather than touching anything of
// ours. Sized from the kernel's page size at run time: the ring's layout is
// fixed (ring_layout.h), the page is not (4 KiB here, 16 or 64 KiB on some
// kernels).
#pragma once

#include <cstddef>

namespace npipe::detail {

// The kernel's page size.
std::size_t page_bytes();

// Maps the first `size` bytes of `fd`, shared and writable, at an address
// aligned to `page` (the page size, a power of two), with one inaccessible
// `page` before it and one after `size` rounded up to `page`. MAP_FAILED on
// failure, with errno set.
void* map_guarded(int fd, std::size_t size, std::size_t page);

// Undoes map_guarded() with the same `size` and `page`.
void unmap_guarded(void* map, std::size_t size, std::size_t page);

}  // namespace npipe::detail

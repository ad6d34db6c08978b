// The ring's mapping on pages larger than this kernel's: each row maps a
// memfd of the ring's size as if pages were `page` bytes, and the mapping
// must start on such a page, hold every byte of the file, and have an
// inaccessible page of that size on either side. A mapping sized for 4 KiB
// pages would fail on a kernel of larger ones (the ring then never used).
#include "case_name.h"
#include "ring_layout.h"
#include "ring_map.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace {

using npipe::detail::kHeaderBytes;

using npipe::detail::map_guarded;
using npipe::detail::page_bytes;
using npipe::detail::unmap_guarded;

struct PageRow {
    const char* name;
    std::size_t page;
};

std::ostream& operator<<(std::ostream& out, const PageRow& row) { return out << row.name; }

// Whether this process may read the byte at `address`: the kernel refuses
// to copy from an inaccessible page (EFAULT) where a load would fault.
bool readable(const unsigned char* address)
{
    int p[2];
    if (pipe(p) != 0) return false;
    bool ok = write(p[1], address, 1) == 1;
    close(p[0]);
    close(p[1]);
    return ok;
}

class RingMapping : public testing::TestWithParam<PageRow> {};

TEST_P(RingMapping, IsAlignedWholeAndGuardedOnEitherSide)
{
    const std::size_t page = GetParam().page != 0 ? GetParam().page : page_bytes();
    if (page % page_bytes() != 0) GTEST_SKIP() << "this kernel's pages are larger";
    const std::size_t size = kHeaderBytes + platform::posix::largest_ring_bytes();
    int fd = memfd_create("ring-map-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    auto* map = static_cast<unsigned char*>(map_guarded(fd, size, page));
    ASSERT_NE(static_cast<void*>(map), MAP_FAILED) << std::strerror(errno);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(map) % page, 0u);
    // Both ends of the file are there, shared with it.
    map[0] = 0x11;
    map[size - 1] = 0x22;
    unsigned char first = 0, last = 0;
    ASSERT_EQ(pread(fd, &first, 1, 0), 1);
    ASSERT_EQ(pread(fd, &last, 1, static_cast<off_t>(size - 1)), 1);
    EXPECT_EQ(first, 0x11);
    EXPECT_EQ(last, 0x22);
    // A whole guard page before, and one after the file's last page.
    const std::size_t whole = (size + page - 1) / page * page;
    EXPECT_FALSE(readable(map - page));
    EXPECT_FALSE(readable(map - 1));
    EXPECT_FALSE(readable(map + whole));
    EXPECT_FALSE(readable(map + whole + page - 1));
    unmap_guarded(map, size, page);
    close(fd);
}

const PageRow kPages[] = {
    {"ThisKernels", 0},
    {"Pages4KiB", 4096},
    {"Pages16KiB", 16384},
    {"Pages64KiB", 65536},
};

INSTANTIATE_TEST_SUITE_P(Ring, RingMapping, testing::ValuesIn(kPages), testing_support::ByName{});

}  // namespace

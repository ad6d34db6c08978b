// The ring against each counter value that its peer can never have written:
// the value is put in the shared page, one call is made, and that call must
// count the peer as gone. Both ends live in this process, each with a
// connected socket whose other side stays open, so that nothing but the
// counter can end the call.
#include "case_name.h"
#include "ring.h"
#include "ring_layout.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <vector>

namespace {

using npipe::detail::kHeaderBytes;
using npipe::detail::Ring;
using npipe::detail::RingShared;

// What each end has done before the value is put in: the writer has filled
// the ring, the reader has read `kRead` bytes, and the writer has written
// again, to `kWritten` in all, so that both counters have passed the ring's
// end. Whatever the writer last saw of the reader, it was at least
// `kWritten - kRingBytes`, or there would have been no room.
// The ring a reader here makes; SetUp fails at once on another.
const std::uint64_t kRingBytes = platform::posix::cpu_rule_here().ring_bytes;
const std::uint64_t kRead = kRingBytes / 2 + 50;
const std::uint64_t kWritten = kRingBytes + kRead - 100;

// A reader and a writer of one ring, both here, and the page mapped a third time.
class TwoEnds : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
        int memfd = -1;
        ASSERT_EQ(reader_.create(sockets_[0], &memfd), 0);
        ASSERT_EQ(reader_.capacity(), kRingBytes) << "the cases are written for a ring of this size";
        // A ring of one CPU begins at half its size (ring_layout.h); the
        // cases fill a ring used whole.
        if (reader_.span() != kRingBytes) GTEST_SKIP() << "the ring is in its first stage";
        ASSERT_EQ(writer_.attach(memfd, sockets_[1]), 0);
        map_ = mmap(nullptr, kHeaderBytes + kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
        close(memfd);
        ASSERT_NE(map_, MAP_FAILED);
        page_ = static_cast<RingShared*>(map_);

        std::vector<unsigned char> bytes(kWritten, 0x5A);
        std::size_t put = 0;
        ASSERT_EQ(writer_.write(bytes.data(), kRingBytes, &put), 0);
        ASSERT_EQ(drain(kRead), kRead);
        ASSERT_EQ(writer_.write(bytes.data(), kWritten - kRingBytes, &put), 0);
        ASSERT_EQ(page_->head.load(), kWritten);
        ASSERT_EQ(page_->tail.load(), kRead);
    }

    void TearDown() override
    {
        if (map_ != MAP_FAILED) munmap(map_, kHeaderBytes + kRingBytes);
        for (int fd : sockets_)
            if (fd >= 0) close(fd);
    }

    std::uint64_t drain(std::uint64_t count)
    {
        std::vector<unsigned char> out(count);
        std::uint64_t done = 0;
        while (done < count) {
            std::size_t n = reader_.read(out.data() + done, count - done);
            if (n == 0) break;
            done += n;
        }
        return done;
    }

    int sockets_[2] = {-1, -1};
    Ring reader_;
    Ring writer_;
    void* map_ = MAP_FAILED;
    RingShared* page_ = nullptr;
};

struct CounterCase {
    const char* name;
    std::uint64_t (*value)();  // the peer's counter as put in the page
    bool possible;             // a value the peer may write: the call goes on as usual
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

// The writer's count, as the reader finds it.
const CounterCase kHeads[] = {
    {"FarAhead", [] { return std::uint64_t{1} << 62; }, false},
    {"PastAFullRing", [] { return kRead + kRingBytes + 1; }, false},
    {"BehindWhatWasRead", [] { return kRead - 1; }, false},
    {"Wrapped", [] { return kWritten - (std::uint64_t{1} << 63); }, false},
    {"AFullRing", [] { return kRead + kRingBytes; }, true},
    {"OneMore", [] { return kWritten + 1; }, true},
};

// The reader's count, as the writer finds it.
const CounterCase kTails[] = {
    {"AheadOfWhatWasWritten", [] { return kWritten + 1; }, false},
    {"FarAhead", [] { return std::uint64_t{1} << 62; }, false},
    {"BehindWhatWasSeen", [] { return kWritten - kRingBytes - 1; }, false},
    {"Wrapped", [] { return kRead - (std::uint64_t{1} << 63); }, false},
    {"AllRead", [] { return kWritten; }, true},
    {"OneMore", [] { return kRead + 1; }, true},
};

class ImpossibleHead : public TwoEnds, public testing::WithParamInterface<CounterCase> {};

TEST_P(ImpossibleHead, EndsTheReadingAtOnce)
{
    page_->head.store(GetParam().value());
    unsigned char out[64];
    std::size_t n = reader_.read(out, sizeof(out));
    if (GetParam().possible) {
        EXPECT_GT(n, 0u);
    } else {
        EXPECT_EQ(n, 0u) << "the reader took " << n << " bytes that were never written";
        // And stays ended, whatever the page says next.
        page_->head.store(kWritten);
        EXPECT_EQ(reader_.read(out, sizeof(out)), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Ring, ImpossibleHead, testing::ValuesIn(kHeads), testing_support::ByName{});

class ImpossibleTail : public TwoEnds, public testing::WithParamInterface<CounterCase> {};

TEST_P(ImpossibleTail, EndsTheWritingWithABrokenPipe)
{
    page_->tail.store(GetParam().value());
    unsigned char in[64] = {};
    std::size_t put = 99;
    int result = writer_.write(in, sizeof(in), &put);
    if (GetParam().possible) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(put, sizeof(in));
    } else {
        EXPECT_EQ(result, EPIPE);
        EXPECT_EQ(put, 0u);
        EXPECT_EQ(page_->head.load(), kWritten) << "nothing was published";
        page_->tail.store(kWritten);
        EXPECT_EQ(writer_.write(in, sizeof(in), &put), EPIPE);
    }
}

INSTANTIATE_TEST_SUITE_P(Ring, ImpossibleTail, testing::ValuesIn(kTails), testing_support::ByName{});

}  // namespace

// The shared ring against a peer that does not play by its rules: one that
// rewrites the shared page while the real program waits on it, and one that
// offers the server descriptors that are not a fresh ring of ours.
#include "case_name.h"
#include "child.h"
#include "connection.h"
#include "hostile_peer.h"
#include "npipe.h"
#include "pipe_path.h"
#include "ring.h"
#include "ring_layout.h"
#include "transfer.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <ostream>
#include <random>

namespace {

using npipe::detail::kHeaderBytes;
using testing_support::full_ring_here;
using testing_support::ring_bytes_here;
using npipe::detail::Ring;
using npipe::detail::RingShared;
using testing_support::binary;
using testing_support::Child;
using testing_support::connect_by_hand;
using testing_support::eventually;
using testing_support::expected_stream;
using testing_support::pattern;
using testing_support::RingPage;
using testing_support::send_with_descriptors;

constexpr std::size_t kFileBytes = 4 << 20;
// How far the transfer has gone when the page is rewritten, once.
constexpr std::size_t kBeforeAttack = 1 << 20;

// Which end an attack makes count its peer as gone: the reader checks the
// writer's count, the writer the reader's; the rest of the page is never trusted.
enum class Ends { kNeither, kReader, kWriter, kBoth };

// One way of rewriting the page, applied once while both ends wait.
struct Attack {
    const char* name;
    void (*apply)(RingShared* page, std::mt19937_64& random);
    Ends ends;
};

void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }

const Attack kAttacks[] = {
    {"CapacityUpByOne", [](RingShared* p, std::mt19937_64&) { p->capacity = ring_bytes_here() + 1; }, Ends::kNeither},
    {"CapacityUpTo2To31", [](RingShared* p, std::mt19937_64&) { p->capacity = 1u << 31; }, Ends::kNeither},
    {"CapacityDown", [](RingShared* p, std::mt19937_64&) { p->capacity = 4096; }, Ends::kNeither},
    {"HeadFarAhead", [](RingShared* p, std::mt19937_64&) { p->head.store(1ULL << 62); }, Ends::kReader},
    {"HeadPastAFullRing", [](RingShared* p, std::mt19937_64&) { p->head.store(p->tail.load() + ring_bytes_here() + 1); },
     Ends::kReader},
    {"HeadBehindWhatWasRead", [](RingShared* p, std::mt19937_64&) { p->head.store(p->tail.load() - 1); }, Ends::kReader},
    {"TailAheadOfHead", [](RingShared* p, std::mt19937_64&) { p->tail.store(p->head.load() + 1); }, Ends::kWriter},
    {"TailFarBehind", [](RingShared* p, std::mt19937_64&) { p->tail.store(p->tail.load() - (1ULL << 40)); },
     Ends::kWriter},
    {"WakeWordsAndCpus",
     [](RingShared* p, std::mt19937_64& r) {
         p->reader_sleeping.store(static_cast<std::uint32_t>(r() & 1));
         p->writer_sleeping.store(static_cast<std::uint32_t>(r() & 1));
         p->writer_cpu.store(p->reader_cpu.load());
     },
     Ends::kNeither},
    {"WholePageRandom",
     [](RingShared* p, std::mt19937_64& r) {
         auto* words = reinterpret_cast<std::uint64_t*>(p);
         for (std::size_t i = 0; i < kHeaderBytes / 8; ++i) words[i] = r();
     },
     Ends::kBoth},
};

bool reader_ends(const Attack& a) { return a.ends == Ends::kReader || a.ends == Ends::kBoth; }
bool writer_ends(const Attack& a) { return a.ends == Ends::kWriter || a.ends == Ends::kBoth; }

// Rewrites the page as `a` says, once.
void rewrite(const RingPage& page, const Attack& a)
{
    std::mt19937_64 random(42);
    a.apply(page.shared(), random);
}

class HostilePeer : public testing_support::ScratchDirectory, public testing::WithParamInterface<Attack> {};

// We are the client; the real server writes into a ring whose page we
// rewrite once it has filled the ring and waits for room.
TEST_P(HostilePeer, TheServerEndsAsTheAttackDemands)
{
    const Attack& attack = GetParam();
    std::string pipe = unique_pipe_name(std::string("hostile_reader_") + attack.name);
    std::string content = pattern(kFileBytes);
    std::string file = make_file("data.bin", content);
    auto server = start_server_in_scratch(pipe, file, "/bin/true");
    ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()")) << server->out();

    int fd = -1;
    ASSERT_EQ(npipe::open(pipe.c_str(), &fd), 0);
    npipe::detail::Connection* end = npipe::detail::find(fd);
    ASSERT_NE(end, nullptr);
    ASSERT_GE(end->offered_memfd, 0);
    RingPage page(end->offered_memfd);
    ASSERT_TRUE(page.mapped());
    std::size_t n = 0;
    ASSERT_EQ(npipe::write_full(fd, READY_MESSAGE, READY_MESSAGE_LENGTH, &n), 0);

    std::string expected = expected_stream(file, content);
    std::size_t header = expected.size() - content.size();
    std::string received(header + kBeforeAttack, '\0');
    ASSERT_EQ(npipe::read_full(fd, received.data(), received.size(), &n), 0);
    ASSERT_EQ(n, received.size());
    RingShared* shared = page.shared();
    ASSERT_TRUE(eventually([&] { return shared->head.load() - shared->tail.load() == full_ring_here(kBeforeAttack); }))
        << "the server did not fill the ring";
    rewrite(page, attack);

    // A writer that counts us as gone ends by itself, while we read nothing more.
    if (writer_ends(attack)) {
        EXPECT_TRUE(eventually([&] { return !server->running(); })) << "the server did not see the impossible count";
    }
    std::vector<unsigned char> buffer(TRANSFER_BLOCK_SIZE);
    if (reader_ends(attack)) {
        EXPECT_EQ(npipe::read_full(fd, buffer.data(), buffer.size(), &n), 0);
        EXPECT_EQ(n, 0u) << "our reader took bytes that were never written";
    } else if (!writer_ends(attack)) {
        do {
            npipe::read_full(fd, buffer.data(), buffer.size(), &n);
            received.append(reinterpret_cast<const char*>(buffer.data()), n);
        } while (n == buffer.size());
    }
    // As the real client would, once its reading has ended.
    npipe::close_end(fd);
    int status = server->finish();
    if (attack.ends == Ends::kNeither) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << server->out();
        EXPECT_TRUE(received == expected) << "received " << received.size() << " of " << expected.size() << " bytes";
        EXPECT_NE(server->out().find("SERVER: Done!\n"), std::string::npos) << server->out();
    } else {
        // What it had put in before it stopped: what we read and a full ring.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "status " << status << "\n" << server->out();
        EXPECT_NE(server->out().find("SERVER: ERROR: Writing to the pipe failed after " +
                                     std::to_string(kBeforeAttack + full_ring_here(kBeforeAttack)) + " of " + std::to_string(kFileBytes) +
                                     " bytes, rc = 6d\n"),
                  std::string::npos)
            << server->out();
    }
}

// We are the server; the real client reads a ring whose page we rewrite
// once it has read everything written so far and waits for more.
TEST_P(HostilePeer, TheClientEndsAsTheAttackDemands)
{
    const Attack& attack = GetParam();
    std::string pipe = unique_pipe_name(std::string("hostile_writer_") + attack.name);
    npipe::Server server;
    ASSERT_EQ(npipe::create(pipe.c_str(), &server), 0);
    Child client({binary("client"), pipe});
    ASSERT_EQ(npipe::wait_for_client(&server), 0);

    int memfd = -1;
    ASSERT_TRUE(testing_support::take_readiness_and_ring(server.fd, &memfd));
    auto ring = std::make_unique<Ring>();
    ASSERT_EQ(ring->attach(memfd, server.fd), 0);
    RingPage page(memfd);
    close(memfd);
    ASSERT_TRUE(page.mapped());

    std::string header = expected_stream("data.bin", "");
    EncodeWireU32(kFileBytes, reinterpret_cast<unsigned char*>(header.data() + header.size() - WIRE_U32_LENGTH));
    ASSERT_EQ(send(server.fd, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
    shutdown(server.fd, SHUT_WR);
    std::string data = pattern(kFileBytes);
    std::size_t put = 0;
    for (std::size_t at = 0; at < kBeforeAttack; at += TRANSFER_BLOCK_SIZE)
        ASSERT_EQ(ring->write(data.data() + at, TRANSFER_BLOCK_SIZE, &put), 0);
    RingShared* shared = page.shared();
    ASSERT_TRUE(eventually([&] { return shared->tail.load() == kBeforeAttack; })) << "the client did not read it all";
    rewrite(page, attack);

    // A reader that counts us as gone ends by itself, while we write nothing more.
    if (reader_ends(attack)) {
        EXPECT_TRUE(eventually([&] { return !client.running(); })) << "the client did not see the impossible count";
    }
    if (writer_ends(attack)) {
        EXPECT_EQ(ring->write(data.data() + kBeforeAttack, TRANSFER_BLOCK_SIZE, &put), EPIPE);
        EXPECT_EQ(put, 0u);
    } else if (!reader_ends(attack)) {
        for (std::size_t at = kBeforeAttack; at < data.size(); at += TRANSFER_BLOCK_SIZE)
            ASSERT_EQ(ring->write(data.data() + at, TRANSFER_BLOCK_SIZE, &put), 0);
    }
    // As the real server would, once its writing has ended.
    ring.reset();
    int status = client.finish();
    if (attack.ends == Ends::kNeither) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << client.out();
        EXPECT_NE(client.out().find("CLIENT: Done! " + std::to_string(kFileBytes) + " Bytes were transferred by the pipe"),
                  std::string::npos)
            << client.out();
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "status " << status << "\n" << client.out();
        EXPECT_NE(client.out().find("CLIENT ERROR: The pipe ended early: the file's data needed " +
                                    std::to_string(kFileBytes) + " bytes, " + std::to_string(kBeforeAttack) +
                                    " arrived.\r\n"),
                  std::string::npos)
            << client.out();
    }
    npipe::close(&server);
}

INSTANTIATE_TEST_SUITE_P(Ring, HostilePeer, testing::ValuesIn(kAttacks), testing_support::ByName{});

// What a client offers with its readiness message, and which of its rings,
// if any, the server should write into.
enum class Offer {
    kRegularFile,
    kPipeEnds,
    kUnsealedMemfd,
    kForeignSealedMemfd,
    kRingTakenBefore,
    kRingOfAnEarlierMake,
    kRing,
    kSecondRing
};

struct OfferCase {
    const char* name;
    std::vector<Offer> offers;
    int ring_used;  // index among the offered rings, -1: the socket carries everything
};

std::string describe(const testing::TestParamInfo<OfferCase>& info) { return info.param.name; }

class OfferedDescriptors : public testing_support::ScratchDirectory, public testing::WithParamInterface<OfferCase> {
protected:
    void TearDown() override
    {
        taken_before_.clear();
        for (int fd : to_close_) close(fd);
        ScratchDirectory::TearDown();
    }

    int keep(int fd)
    {
        to_close_.push_back(fd);
        return fd;
    }

    int sealed_memfd(std::size_t size, bool seal)
    {
        int fd = keep(memfd_create("offer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        if (seal) {
            EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
        }
        return fd;
    }

    // The descriptors to send, and the rings made for them (in offer order).
    std::vector<int> make_offers(int socket_fd, std::vector<std::unique_ptr<Ring>>* rings)
    {
        std::vector<int> fds;
        for (Offer o : GetParam().offers) {
            switch (o) {
            case Offer::kRegularFile:
                fds.push_back(keep(open(make_file("plain", "x").c_str(), O_RDONLY | O_CLOEXEC)));
                break;
            case Offer::kPipeEnds: {
                int ends[2];
                EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
                fds.push_back(keep(ends[0]));
                fds.push_back(keep(ends[1]));
                break;
            }
            case Offer::kUnsealedMemfd: fds.push_back(sealed_memfd(kHeaderBytes + ring_bytes_here(), false)); break;
            case Offer::kForeignSealedMemfd: fds.push_back(sealed_memfd(kHeaderBytes + ring_bytes_here(), true)); break;
            case Offer::kRingTakenBefore:
            case Offer::kRingOfAnEarlierMake:
            case Offer::kRing:
            case Offer::kSecondRing: {
                auto ring = std::make_unique<Ring>();
                int memfd = -1;
                EXPECT_EQ(ring->create(socket_fd, &memfd), 0);
                keep(memfd);
                if (o == Offer::kRingTakenBefore) {
                    // Another writer, long gone, took this one.
                    pid_t pid = fork();
                    if (pid == 0) {
                        Ring other;
                        _exit(other.attach(memfd, -1) == 0 ? 0 : 1);
                    }
                    int status = 0;
                    waitpid(pid, &status, 0);
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                    // Kept, as its maker would: a ring let go ends the pipe it was made for.
                    taken_before_.push_back(std::move(ring));
                } else if (o == Offer::kRingOfAnEarlierMake) {
                    // Its ends may wait for each other otherwise, or lay the page out otherwise.
                    RingPage page(memfd);
                    page.shared()->version = npipe::detail::kVersion - 1;
                    taken_before_.push_back(std::move(ring));
                } else {
                    rings->push_back(std::move(ring));
                }
                fds.push_back(memfd);
                break;
            }
            }
        }
        return fds;
    }

    std::vector<int> to_close_;
    std::vector<std::unique_ptr<Ring>> taken_before_;
};

// Which of `offered` the process `pid` holds open: the same object, by device and inode.
std::vector<int> offered_held_by(pid_t pid, const std::vector<int>& offered)
{
    std::vector<int> held;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return held;
    while (dirent* e = readdir(d)) {
        struct stat theirs {};
        if (e->d_name[0] == '.' || stat((dir + "/" + e->d_name).c_str(), &theirs) != 0) continue;
        for (int fd : offered) {
            struct stat ours {};
            if (fstat(fd, &ours) == 0 && ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino)
                held.push_back(fd);
        }
    }
    closedir(d);
    return held;
}

TEST_P(OfferedDescriptors, TheServerTakesOnlyAFreshRingOfOursAndKeepsNothingElse)
{
    std::string pipe = unique_pipe_name(std::string("offer_") + GetParam().name);
    std::string content = pattern(kFileBytes, 3);
    std::string file = make_file("data.bin", content);
    auto server = start_server_in_scratch(pipe, file, "/bin/true");
    ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()")) << server->out();

    int fd = keep(connect_by_hand(pipe));
    std::vector<std::unique_ptr<Ring>> rings;
    std::vector<int> offered = make_offers(fd, &rings);
    send_with_descriptors(fd, offered);

    std::string expected = expected_stream(file, content);
    std::string received(expected.size() - content.size(), '\0');
    ASSERT_EQ(recv(fd, received.data(), received.size(), MSG_WAITALL), static_cast<ssize_t>(received.size()));
    // The server takes its pick at its first block, before any of it is sent
    // on the socket and before the socket's end that turns the client to the
    // ring. Once either is here, it has picked, and waits for room to write.
    char next;
    ASSERT_GE(recv(fd, &next, 1, MSG_PEEK), 0);
    EXPECT_EQ(offered_held_by(server->pid(), offered), std::vector<int>{});

    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) received.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < rings.size(); ++i) {
        EXPECT_EQ(rings[i]->writer_came(), static_cast<int>(i) == GetParam().ring_used) << "ring " << i;
        if (!rings[i]->writer_came()) continue;
        std::size_t got;
        while ((got = rings[i]->read(buffer, sizeof(buffer))) > 0) received.append(buffer, got);
    }
    EXPECT_EQ(server->finish(), 0) << server->out();
    EXPECT_TRUE(received == expected) << "received " << received.size() << " of " << expected.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Ring, OfferedDescriptors,
    testing::Values(OfferCase{"Nothing", {}, -1}, OfferCase{"ARegularFile", {Offer::kRegularFile}, -1},
                    OfferCase{"APipe", {Offer::kPipeEnds}, -1},
                    OfferCase{"AMemfdThatMayShrink", {Offer::kUnsealedMemfd}, -1},
                    OfferCase{"ASealedForeignMemfd", {Offer::kForeignSealedMemfd}, -1},
                    OfferCase{"ARingAnotherWriterTook", {Offer::kRingTakenBefore}, -1},
                    OfferCase{"ARingOfAnEarlierMake", {Offer::kRingOfAnEarlierMake}, -1},
                    OfferCase{"AFileThenARing", {Offer::kRegularFile, Offer::kRing}, 0},
                    OfferCase{"ATakenRingThenAFreshOne", {Offer::kRingTakenBefore, Offer::kRing}, 0},
                    OfferCase{"TwoRings", {Offer::kRing, Offer::kSecondRing}, 0},
                    OfferCase{"MoreThanTheServerReads",
                              {Offer::kPipeEnds, Offer::kPipeEnds, Offer::kPipeEnds, Offer::kRing}, -1}),
    describe);

}  // namespace

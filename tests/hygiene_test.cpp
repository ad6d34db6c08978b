// What the programs leave behind and pass on: descriptors the client
// inherits, a standard output closed early, and the README's rule for where a
// pipe lives (the pipe files themselves: pipe_files_test.cpp). And how the
// build leaves the programs' own files in the page cache.
#include "child.h"
#include "npipe.h"
#include "pipe_directory.h"
#include "pipe_path.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing_support::binary;
using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::eventually;
using testing_support::pattern;
using testing_support::read_text;

std::string shell_word(const std::string& word) { return "'" + word + "'"; }

using Hygiene = testing_support::ScratchDirectory;

// Descriptor numbers a shell may open before it starts the server.
class InheritedDescriptor : public Hygiene, public testing::WithParamInterface<int> {};

TEST_P(InheritedDescriptor, ReachesNeitherTheClientNorItsSession)
{
    int fd = GetParam();
    std::string marker = make_file("marker" + std::to_string(fd), "m");
    make_file("f", "x");
    std::string client = make_recording_client();
    std::string command = "exec " + std::to_string(fd) + "<" + shell_word(marker) + "; exec " + shell_word(binary("server")) +
                          " " + shell_word(unique_pipe_name("inherit")) + " f " + shell_word(client);
    ChildOptions options;
    options.cwd = dir_;
    Child server({"/bin/sh", "-c", command}, options);
    EXPECT_EQ(server.finish(), 0) << server.out();
    ASSERT_TRUE(eventually([&] { return !read_text(dir_ + "/status").empty(); }));
    std::string fds = read_text(dir_ + "/fds");
    EXPECT_EQ(fds.find(marker), std::string::npos) << fds;
}

INSTANTIATE_TEST_SUITE_P(Hygiene, InheritedDescriptor, testing::Values(3, 7, 9),
                         [](const testing::TestParamInfo<int>& row) { return "Descriptor" + std::to_string(row.param); });

// `head` reads a few lines and goes; the programs must not be ended by it.
class ClosedOutput : public Hygiene, public testing::WithParamInterface<int> {};

TEST_P(ClosedOutput, BothProgramsGoOnAndEndAsTheyWould)
{
    make_file("f", pattern(100000));
    std::string client = make_recording_client();
    std::string command = shell_word(binary("server")) + " " + shell_word(unique_pipe_name("head")) + " f " + shell_word(client) +
                          " | head -n " + std::to_string(GetParam()) + " > /dev/null; echo ${PIPESTATUS[0]} > server_status";
    ChildOptions options;
    options.cwd = dir_;
    Child shell({"/bin/bash", "-c", command}, options);
    EXPECT_EQ(shell.finish(), 0);
    EXPECT_EQ(read_text(dir_ + "/server_status"), "0\n");
    ASSERT_TRUE(eventually([&] { return !read_text(dir_ + "/status").empty(); }));
    EXPECT_EQ(read_text(dir_ + "/status"), "0\n") << "the client's status";
    // What the client inherits is what the server was started with, not what its runtime set for itself.
    unsigned long long ignored = std::stoull(read_text(dir_ + "/sigign"), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Hygiene, ClosedOutput, testing::Values(1, 2, 3, 6),
                         [](const testing::TestParamInfo<int>& row) { return "After" + std::to_string(row.param) + "Lines"; });

// The README's rule, written afresh: a name too long for a socket address
// lives at <dir>/#<FNV-1a-64 of the lower-cased part after \PIPE\, 16
// upper-case hex digits>.sock.
std::string readme_hashed_socket(const std::string& dir, const std::string& pipe)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (char c : pipe.substr(6)) {
        hash ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
        hash *= 1099511628211ULL;
    }
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%016llX", static_cast<unsigned long long>(hash));
    return dir + "/#" + digits + ".sock";
}

// How many folios hold the file's pages in the page cache, by the kernel's
// page flags; nothing when that cannot be read here (it takes root) or when
// some page was not cached, so that it would be read from disk now.
std::optional<std::size_t> folios_of(const std::string& path, std::size_t* pages)
{
    constexpr std::uint64_t kPresent = 1ULL << 63;
    constexpr std::uint64_t kFrame = (1ULL << 55) - 1;
    constexpr std::uint64_t kCompoundTail = 1ULL << 16;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        if (fd >= 0) close(fd);
        return std::nullopt;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return std::nullopt;
    *pages = (size + page - 1) / page;
    std::vector<unsigned char> cached(*pages);
    std::optional<std::size_t> folios;
    bool all_cached = mincore(map, size, cached.data()) == 0;
    for (unsigned char c : cached) all_cached = all_cached && (c & 1) != 0;
    int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    int flags = open("/proc/kpageflags", O_RDONLY | O_CLOEXEC);
    if (all_cached && pagemap >= 0 && flags >= 0) {
        std::size_t heads = 0;
        bool known = true;
        for (std::size_t i = 0; i < *pages && known; ++i) {
            const auto* at = static_cast<const volatile unsigned char*>(map) + i * page;
            (void)*at;  // mapped now, from the cache
            std::uint64_t entry = 0;
            std::uint64_t flag = 0;
            const auto virtual_page = reinterpret_cast<std::uintptr_t>(at) / page;
            known = pread(pagemap, &entry, 8, static_cast<off_t>(virtual_page * 8)) == 8 && (entry & kPresent) != 0 &&
                    (entry & kFrame) != 0 &&
                    pread(flags, &flag, 8, static_cast<off_t>((entry & kFrame) * 8)) == 8;
            if ((flag & kCompoundTail) == 0) ++heads;
        }
        if (known) folios = heads;
    }
    if (pagemap >= 0) close(pagemap);
    if (flags >= 0) close(flags);
    munmap(map, size);
    return folios;
}

// The linker writes a program a piece at a time, and its pages would stay in
// small folios, one fault for every few pages a start touches; the build
// writes it again in one piece. Each program is held against a file of its
// size written here in one piece. Where the kernel keeps such a file in small
// folios anyway, there is nothing to see.
TEST_F(Hygiene, TheProgramsFilesLieInTheCacheAsAFileWrittenInOnePiece)
{
    for (const char* program : {"server", "client", "bare_start", "bare_ring"}) {
        struct stat st {};
        if (stat(binary(program).c_str(), &st) != 0) continue;
        std::string reference =
            make_file(std::string(program) + "_written_whole", std::string(static_cast<std::size_t>(st.st_size), 'r'));
        std::size_t reference_pages = 0;
        std::optional<std::size_t> reference_folios = folios_of(reference, &reference_pages);
        if (!reference_folios) GTEST_SKIP() << "the page flags cannot be read here";
        if (*reference_folios * 2 > reference_pages) continue;  // small folios for any file of this size
        std::size_t pages = 0;
        std::optional<std::size_t> folios = folios_of(binary(program), &pages);
        if (!folios) continue;  // read from disk since: the disk's folios, not the build's
        EXPECT_LE(*folios, 2 * *reference_folios + 2)
            << program << ": " << *folios << " folios for " << pages << " pages, against " << *reference_folios
            << " for a file of its size written in one piece";
    }
}

TEST_F(Hygiene, APeerFindsALongNamesSocketByTheReadmesRule)
{
    std::string pipe = "\\PIPE\\Long\\" + std::string(150, 'N') + std::to_string(getpid());
    std::string dir;
    ASSERT_EQ(npipe::pipe_directory(true, &dir), 0);
    make_file("f", "x");
    auto server = start_server_in_scratch(pipe, "f", "/bin/true");
    ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\n"));
    struct stat st {};
    EXPECT_EQ(lstat(readme_hashed_socket(dir, pipe).c_str(), &st), 0) << readme_hashed_socket(dir, pipe);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    server->signal(SIGTERM);
    server->finish();
}

}  // namespace

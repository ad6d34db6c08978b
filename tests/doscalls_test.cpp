// DOSCALLS on this host, checked against the platform's documented return
// codes: set a sentinel, call, check both the code and the effect.
#include "os2.h"
#include "test_directories.h"

#include "case_name.h"
#include "denied_calls.h"
#include "npipe.h"
#include "process.h"
#include "sanitizers.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Process id and counter together keep names apart between runs and within one: the first call in
// process 1234, with the tag busy, gives \PIPE\doscalls_test\busy1234_1.
std::string unique_name(const std::string& tag)
{
    static int counter = 0;
    return "\\PIPE\\doscalls_test\\" + tag + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// Creates a duplex byte pipe with a 32768-byte output and a 2048-byte input buffer, and passes the
// call's code through. Only the call itself writes the handle, so a caller can put a sentinel in
// it and see whether a refusal touched it.
APIRET create(const std::string& name, HPIPE* pipe)
{
    return DosCreateNPipe(name.c_str(), pipe, NP_ACCESS_DUPLEX,
                          NP_WAIT | NP_TYPE_BYTE | NP_READMODE_BYTE | NP_UNLIMITED_INSTANCES, 32768, 2048, 0);
}

struct CreateCase {
    const char* name;
    const char* pipe;
    APIRET rc;
};

class CreateNPipe : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateNPipe, RefusesNamesOutsideThePipeNamespace)
{
    HPIPE pipe = 0xDEAD;
    EXPECT_EQ(create(GetParam().pipe, &pipe), GetParam().rc);
    EXPECT_EQ(pipe, 0xDEADu) << "no handle is stored on failure";
}

INSTANTIATE_TEST_SUITE_P(Names, CreateNPipe,
                         testing::Values(CreateCase{"NoLeadingBackslash", "PIPE\\X", ERROR_PATH_NOT_FOUND},
                                         CreateCase{"NothingAfterThePrefix", "\\PIPE\\", ERROR_PATH_NOT_FOUND},
                                         CreateCase{"AFilePath", "C:\\FILE.TXT", ERROR_PATH_NOT_FOUND}),
                         testing_support::ByName{});

TEST(CreateNPipe, ALiveNameIsBusy)
{
    std::string name = unique_name("busy");
    HPIPE first = 0, second = 0xDEAD;
    ASSERT_EQ(create(name, &first), NO_ERROR);
    // The mode asks for unlimited instances, yet a second create is refused while the first handle
    // is open.
    EXPECT_EQ(create(name, &second), ERROR_PIPE_BUSY);
    EXPECT_EQ(second, 0xDEADu);
    npipe::close_end(static_cast<int>(first));
}

TEST(ConnectNPipe, ReturnsAtOnceForAClientAlreadyThereAndThenCarriesData)
{
    std::string name = unique_name("connect");
    HPIPE pipe = 0;
    ASSERT_EQ(create(name, &pipe), NO_ERROR);
    int client = -1;
    ASSERT_EQ(npipe::open(name.c_str(), &client), 0);
    // Six bytes, as the literal's closing NUL is sent too. They are written before the server
    // connects, so they have to wait in the pipe until the DosRead below.
    std::size_t n;
    ASSERT_EQ(npipe::write_full(client, "READY", 6, &n), 0);
    ASSERT_EQ(DosConnectNPipe(pipe), NO_ERROR);

    char buffer[6];
    ULONG got = 0xDEAD;
    EXPECT_EQ(DosRead(pipe, buffer, 6, &got), NO_ERROR);
    EXPECT_EQ(got, 6u);
    ULONG put = 0xDEAD;
    EXPECT_EQ(DosWrite(pipe, "data", 4, &put), NO_ERROR);
    EXPECT_EQ(put, 4u);
    npipe::close_end(client);
    // got still holds 6 from the read before, so the 0 has to be stored by this call.
    EXPECT_EQ(DosRead(pipe, buffer, 6, &got), NO_ERROR);
    EXPECT_EQ(got, 0u) << "the pipe's end reads as a short count";
    std::vector<char> block(8192);
    APIRET rc = NO_ERROR;
    // Up to four writes, 32768 bytes in all, stopping at the first error, so a failure that shows
    // only on a later write still counts. rc holds the last write's code.
    for (int i = 0; i < 4 && rc == NO_ERROR; ++i) rc = DosWrite(pipe, block.data(), 8192, &put);
    EXPECT_EQ(rc, ERROR_BROKEN_PIPE);
    npipe::close_end(static_cast<int>(pipe));
}

TEST(ConnectNPipe, AClientGoneWithoutDataIsABrokenPipe)
{
    std::string name = unique_name("gone");
    HPIPE pipe = 0;
    ASSERT_EQ(create(name, &pipe), NO_ERROR);
    int client = -1;
    ASSERT_EQ(npipe::open(name.c_str(), &client), 0);
    npipe::close_end(client);
    // The client has gone and left no bytes, so the connect itself reports the broken pipe instead
    // of leaving it to a later read.
    EXPECT_EQ(DosConnectNPipe(pipe), ERROR_BROKEN_PIPE);
    npipe::close_end(static_cast<int>(pipe));
}

}  // namespace

namespace {

class DosFiles : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing_support::make_test_directory();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Writes the bytes as given, NULs included, replacing a file of the same name, and closes it
    // before returning so that the content is complete when the path is opened.
    std::string make_file(const std::string& name, const std::string& content)
    {
        std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return path;
    }

    // The flags the tests below expect to be accepted: read-only, and existing files only. The
    // action code is dropped. *file is left to DosOpen, so a sentinel in it shows whether a
    // refused open stored anything.
    static APIRET open_to_send(const std::string& path, HFILE* file)
    {
        ULONG action = 0;
        return DosOpen(path.c_str(), file, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                       OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr);
    }

    std::string dir_;
};

TEST_F(DosFiles, OpenSizeRewindAndReadAFile)
{
    std::string content(10000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i);
    HFILE file = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen(make_file("f", content).c_str(), &file, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
              NO_ERROR);
    EXPECT_EQ(action, FILE_EXISTED);
    ULONG position = 0xDEAD;
    // Seeking to the end is how the size is learnt; without the seek back to the start the reads
    // below would find nothing.
    ASSERT_EQ(DosSetFilePtr(file, 0, FILE_END, &position), NO_ERROR);
    EXPECT_EQ(position, 10000u);
    ASSERT_EQ(DosSetFilePtr(file, 0, FILE_BEGIN, &position), NO_ERROR);
    EXPECT_EQ(position, 0u);
    std::string back(10000, 'x');
    ULONG got = 0;
    ASSERT_EQ(DosRead(file, back.data(), 8192, &got), NO_ERROR);
    EXPECT_EQ(got, 8192u);
    // The first read took 8192 of the 10000 bytes, so this one, asking for 8192 again, gets 1808
    // and still returns NO_ERROR.
    ASSERT_EQ(DosRead(file, back.data() + 8192, 8192, &got), NO_ERROR);
    EXPECT_EQ(got, 10000u - 8192u) << "the end of the file shortens the count";
    EXPECT_EQ(back, content);
    close(static_cast<int>(file));
}

// A handle that is no pipe end of the layer's (here a host pipe) is read and
// written with the host's plain calls.
TEST_F(DosFiles, AnyOtherHandleIsReadAndWrittenPlainly)
{
    int plain[2];
    ASSERT_EQ(pipe(plain), 0);
    ULONG n = 0;
    ASSERT_EQ(DosWrite(static_cast<HFILE>(plain[1]), "plain", 5, &n), NO_ERROR);
    EXPECT_EQ(n, 5u);
    // With the writing end closed, the read of 8 bytes below ends at 5 even if it goes on asking
    // until its buffer is full.
    close(plain[1]);
    char back[8] = {};
    ASSERT_EQ(DosRead(static_cast<HFILE>(plain[0]), back, sizeof(back), &n), NO_ERROR);
    EXPECT_EQ(std::string(back, n), "plain");
    close(plain[0]);
}

TEST_F(DosFiles, ASeekFromTheCurrentPositionCountsFromWhatWasReadNotFromWhatWasFetched)
{
    std::string content(200000, '\0');
    // i * 7 alone would repeat every 256 bytes; i / 256 raises each following block by one, so
    // reading from a neighbouring block is noticed.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 256);
    HFILE file = 0;
    ASSERT_EQ(open_to_send(make_file("f", content), &file), NO_ERROR);
    char back[128];
    ULONG got = 0;
    ULONG position = 0xDEAD;
    ASSERT_EQ(DosRead(file, back, 100, &got), NO_ERROR);
    ASSERT_EQ(DosSetFilePtr(file, 0, FILE_CURRENT, &position), NO_ERROR);
    // The place follows the program's reads: 100 here, 110 after the next read, 110 - 60 = 50
    // after the seek back, 66 after 16 more, and 66 + 70000 = 70066 after the last seek. Counting
    // bytes fetched ahead would give larger figures.
    EXPECT_EQ(position, 100u);
    ASSERT_EQ(DosRead(file, back, 10, &got), NO_ERROR);
    EXPECT_EQ(std::string(back, got), content.substr(100, 10));
    ASSERT_EQ(DosSetFilePtr(file, -60, FILE_CURRENT, &position), NO_ERROR);
    EXPECT_EQ(position, 50u);
    ASSERT_EQ(DosRead(file, back, 16, &got), NO_ERROR);
    EXPECT_EQ(std::string(back, got), content.substr(50, 16));
    ASSERT_EQ(DosSetFilePtr(file, 70000, FILE_CURRENT, &position), NO_ERROR);
    EXPECT_EQ(position, 70066u);
    ASSERT_EQ(DosRead(file, back, 16, &got), NO_ERROR);
    EXPECT_EQ(std::string(back, got), content.substr(70066, 16));
    close(static_cast<int>(file));
}

// A large file is read ahead by a thread, far past the program's reads: a
// seek, a read to the end and the end itself still count from what the
// program has read, with the thread stopped where it was, or
// already at the end. With fewer CPUs allowed there is no thread, and the
// same holds.
TEST_F(DosFiles, ReadsAndSeeksFarIntoAFileKeepTheirPlace)
{
    // 33555432 bytes: 4096 blocks of 8192 and 1000 bytes over, so the last read of the file comes
    // up short.
    constexpr std::size_t kSize = (32 << 20) + 1000;
    std::string content(kSize, '\0');
    // With i * 13 alone all blocks of 8192 bytes would be alike. i / 4093 rises by at least 2 from
    // one block to the next, so a block delivered twice or out of place fails the comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 4093);
    const std::string path = make_file("f", content);
    struct Case {
        const char* what;
        std::size_t read_first;  // in blocks of 8192 bytes, before the seeks
        int cpus;                // allowed while reading, 0: all
    } cases[] = {
        {"while the thread reads ahead", 40, 0},
        {"after the thread has read to the end", (kSize / 8192) - 1, 0},
        {"on two CPUs, without a thread", 40, 2},
    };
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    for (const Case& c : cases) {
        if (c.cpus != 0) {
            cpu_set_t few;
            CPU_ZERO(&few);
            // Takes the lowest-numbered CPUs out of those allowed at the start, as Linux refuses a
            // set with none the process may use. If fewer than c.cpus are allowed, the set holds
            // just those.
            for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < c.cpus; ++cpu)
                if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &few), ++n;
            ASSERT_EQ(sched_setaffinity(0, sizeof(few), &few), 0);
        }
        HFILE file = 0;
        ASSERT_EQ(open_to_send(path, &file), NO_ERROR) << c.what;
        std::string back(8192, '\0');
        ULONG got = 0;
        std::size_t at = 0;
        for (std::size_t b = 0; b < c.read_first; ++b, at += got) {
            ASSERT_EQ(DosRead(file, back.data(), 8192, &got), NO_ERROR) << c.what;
            ASSERT_EQ(back.substr(0, got), content.substr(at, 8192)) << c.what << " at " << at;
        }
        ULONG position = 0xDEAD;
        ASSERT_EQ(DosSetFilePtr(file, 0, FILE_CURRENT, &position), NO_ERROR);
        EXPECT_EQ(position, at) << c.what;
        // Steps back over bytes already read. In the second case 4095 blocks bring at to 33546240,
        // and this seek goes to 33476240. That leaves 79192 bytes: nine full reads and one of
        // 5464, which ends the loop below.
        ASSERT_EQ(DosSetFilePtr(file, -70000, FILE_CURRENT, &position), NO_ERROR);
        EXPECT_EQ(position, at - 70000) << c.what;
        // From there to the end, then nothing more.
        std::string rest;
        do {
            ASSERT_EQ(DosRead(file, back.data(), 8192, &got), NO_ERROR) << c.what;
            rest.append(back, 0, got);
        } while (got == 8192);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, some 32 MB each,
        // on a failure.
        EXPECT_TRUE(rest == content.substr(at - 70000)) << c.what << ": " << rest.size() << " bytes after the seek";
        ASSERT_EQ(DosRead(file, back.data(), 8192, &got), NO_ERROR);
        EXPECT_EQ(got, 0u) << c.what;
        ASSERT_EQ(DosSetFilePtr(file, 0, FILE_CURRENT, &position), NO_ERROR);
        EXPECT_EQ(position, kSize) << c.what;
        close(static_cast<int>(file));
        // Restored for the next case and for the tests that run later in this process.
        ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
    }
}

TEST_F(DosFiles, OnlyExistingRegularFilesOpenAndNoneBlocks)
{
    // Nobody has this FIFO open for writing, so an ordinary blocking open for reading would hang
    // the test.
    std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Linux gives the same error for a missing file and for a missing directory on the way, hence
    // one code for the first two rows; a plain file used as a directory gives another.
    struct Case {
        std::string path;
        APIRET rc;
    } cases[] = {
        {dir_ + "/missing", ERROR_FILE_NOT_FOUND},
        {dir_ + "/missing/below", ERROR_FILE_NOT_FOUND},
        {make_file("plain", "x") + "/below", ERROR_PATH_NOT_FOUND},
        {dir_, ERROR_ACCESS_DENIED},
        {fifo, ERROR_OPEN_FAILED},
        {"/dev/null", ERROR_OPEN_FAILED},
    };
    for (const Case& c : cases) {
        HFILE file = 0xDEAD;
        EXPECT_EQ(open_to_send(c.path, &file), c.rc) << c.path;
        EXPECT_EQ(file, 0xDEADu) << c.path;
    }
}

// Refusing a FIFO must not open it: a writer waiting for a reader would go
// on, and what it writes would be lost.
TEST_F(DosFiles, AFifoIsRefusedWithoutLettingItsWaitingWriterGo)
{
    std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The child waits in its open until someone opens the FIFO for reading, and exits with 0 only
    // if all four bytes were then written.
    testing_support::ForkedChild writer = testing_support::fork_child([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        return fd >= 0 && write(fd, "kept", 4) == 4 ? 0 : 1;
    });
    ASSERT_TRUE(writer.started());
    bool waited = testing_support::eventually([&] { return testing_support::blocked_in(writer.pid(), SYS_openat); });
    HFILE file = 0xDEAD;
    APIRET rc = waited ? open_to_send(fifo, &file) : NO_ERROR;
    bool still_waits = testing_support::blocked_in(writer.pid(), SYS_openat);
    std::string got;
    // A writer still waiting is let go by a real reader, which must then receive its bytes. If it
    // no longer waits, opening the FIFO here could block for ever, so the child is killed instead.
    if (still_waits) {
        int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char bytes[8];
        ssize_t n = read(reader, bytes, sizeof(bytes));
        if (n > 0) got.assign(bytes, static_cast<std::size_t>(n));
        close(reader);
    } else {
        writer.signal(SIGKILL);
    }
    writer.finish(std::chrono::seconds(20));
    // The assertions come after the child has been collected, so that a failure leaves no process
    // behind.
    ASSERT_TRUE(waited) << "the writer never waited in its open";
    EXPECT_EQ(rc, ERROR_OPEN_FAILED);
    EXPECT_EQ(file, 0xDEADu);
    EXPECT_TRUE(still_waits) << "the refused open let the writer go";
    EXPECT_EQ(got, "kept");
}

// Every open but the one to send an existing file is refused before it
// touches anything: an existing file keeps its bytes, a missing one stays missing.
TEST_F(DosFiles, CreateReplaceAndWriteModesAreRefusedUntouched)
{
    // Each row asks to create, replace or write, except the last, which does not ask for an
    // existing file to be opened. So none matches the flags and mode of open_to_send().
    struct Case {
        const char* what;
        ULONG flags;
        ULONG mode;
    } cases[] = {
        {"create if new", OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, OPEN_ACCESS_READONLY},
        {"create only", OPEN_ACTION_CREATE_IF_NEW, OPEN_ACCESS_READONLY},
        {"replace", OPEN_ACTION_REPLACE_IF_EXISTS, OPEN_ACCESS_READONLY},
        {"replace or create", OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, OPEN_ACCESS_READONLY},
        {"write", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_WRITEONLY},
        {"read and write", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READWRITE},
        {"no action", OPEN_ACTION_FAIL_IF_NEW, OPEN_ACCESS_READONLY},
    };
    std::string existing = make_file("kept", "the file's bytes");
    std::string missing = dir_ + "/missing";
    for (const Case& c : cases) {
        for (const std::string& path : {existing, missing}) {
            HFILE file = 0xDEAD;
            ULONG action = 0xDEAD;
            EXPECT_EQ(DosOpen(path.c_str(), &file, &action, 0, 0, c.flags, c.mode | OPEN_SHARE_DENYNONE, nullptr),
                      ERROR_INVALID_PARAMETER)
                << c.what << " " << path;
            EXPECT_EQ(file, 0xDEADu) << c.what;
        }
        struct stat st {};
        EXPECT_NE(stat(missing.c_str(), &st), 0) << c.what << " created the file";
        EXPECT_EQ(stat(existing.c_str(), &st), 0);
        // The content given to make_file above is 16 bytes long; a truncating open would make it
        // 0.
        EXPECT_EQ(st.st_size, 16) << c.what << " changed the file";
    }
}

TEST_F(DosFiles, AFileBeyondFourGigabytesHasNoSizeToReport)
{
    std::string path = make_file("huge", "");
    // Sets the length without writing data, so the file takes hardly any disk space. 5 GiB is
    // 5368709120, more than the 4294967295 a 32-bit position can hold.
    ASSERT_EQ(truncate(path.c_str(), 5LL << 30), 0);
    HFILE file = 0;
    ASSERT_EQ(open_to_send(path, &file), NO_ERROR);
    ULONG position = 0xDEAD;
    EXPECT_EQ(DosSetFilePtr(file, 0, FILE_END, &position), ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(position, 0xDEADu);
    close(static_cast<int>(file));
}

}  // namespace

namespace {

// Fills a record for DosStartSession; the fields not set here are zero. The record holds the two
// pointers, not copies, so the strings have to outlive the call. The casts drop const to fit the
// record's types.
STARTDATA session_of(const char* program, const char* inputs)
{
    STARTDATA sd {};
    sd.Length = STARTDATA_FULL_LENGTH;
    sd.PgmName = const_cast<char*>(program);
    sd.PgmInputs = reinterpret_cast<PBYTE>(const_cast<char*>(inputs));
    sd.SessionType = SSF_TYPE_VDM;
    return sd;
}

TEST(StartSession, StartsAProgramAndReportsItsProcess)
{
    STARTDATA sd = session_of("/bin/true", "\\PIPE\\X");
    ULONG session = 0;
    PID pid = 0;
    ASSERT_EQ(DosStartSession(&sd, &session, &pid), NO_ERROR);
    EXPECT_GT(pid, 0u);
    EXPECT_EQ(session, pid);
}

// One field of /proc/PID/status, as its hex mask.
unsigned long long status_mask(const std::string& status, const char* field)
{
    // Looking for the line feed too ties the match to the start of a line. The offset then skips
    // the line feed, the name and the colon, 6 + 2 characters for SigBlk, and stoull passes over
    // the tab. An absent field gives all ones, so a check for 0 fails rather than passes.
    std::size_t at = status.find(std::string("\n") + field + ":");
    return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + std::strlen(field) + 2), nullptr, 16);
}

// The caller holds a signal, handles one and ignores one: the session's
// program (cat, which leaves its signals as it found them, shows its own
// status) starts with none held and none of ours handled, and what this
// process ignores stays ignored, as a child inherits it.
using StartSessionSignals = testing_support::ScratchDirectory;

TEST_F(StartSessionSignals, TheProgramStartsWithNoneHeldAndTheIgnoredOnesKept)
{
    std::string out_path = make_file("status", "");
    int out = open(out_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(out, 0);
    // Output still buffered could otherwise be written while descriptor 1 leads to the file, and
    // mix with the status.
    std::fflush(stdout);
    int saved_out = dup(STDOUT_FILENO);
    ASSERT_GE(saved_out, 0);

    // Only for the start: the program's output goes to the file.
    struct sigaction handled {}, ignored {}, old_handled {}, old_ignored {};
    handled.sa_handler = [](int) {};
    ignored.sa_handler = SIG_IGN;
    sigset_t held, old_mask;
    sigemptyset(&held);
    sigaddset(&held, SIGUSR2);
    sigaction(SIGUSR1, &handled, &old_handled);
    sigaction(SIGWINCH, &ignored, &old_ignored);
    pthread_sigmask(SIG_BLOCK, &held, &old_mask);
    dup2(out, STDOUT_FILENO);

    STARTDATA sd = session_of("/bin/cat", "/proc/self/status");
    ULONG session = 0;
    PID pid = 0;
    APIRET rc = DosStartSession(&sd, &session, &pid);

    // Everything is put back before the next assertion, as a failure there would leave the test
    // process with a changed mask and its output in the file.
    dup2(saved_out, STDOUT_FILENO);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGUSR1, &old_handled, nullptr);
    sigaction(SIGWINCH, &old_ignored, nullptr);
    close(saved_out);
    close(out);
    ASSERT_EQ(rc, NO_ERROR);
    std::string status;
    // The program may still be writing when the call has returned. Linux prints SigCgt after
    // SigBlk and SigIgn, so once its name is there both masks are complete.
    ASSERT_TRUE(testing_support::eventually([&] {
        status = testing_support::read_text(out_path);
        return status.find("\nSigCgt:") != std::string::npos;
    })) << status;
    EXPECT_EQ(status_mask(status, "SigBlk"), 0u) << status;
    // Signal n is bit n - 1: SIGWINCH, 28 on x86 Linux, is 0x8000000. SIGUSR1 must be absent from
    // this mask, as an exec turns a handled signal back to its default, not to ignored.
    EXPECT_NE(status_mask(status, "SigIgn") & (1ULL << (SIGWINCH - 1)), 0u) << status;
    EXPECT_EQ(status_mask(status, "SigIgn") & (1ULL << (SIGUSR1 - 1)), 0u) << status;
}

// The start's own end of its report pipe cannot be closed (a close denied):
// no end of that pipe will ever come, and the start must neither wait for
// one nor miss what a program that could not be run reported.
TEST(StartSession, AReportPipeThatCannotBeClosedNeverHoldsItUp)
{
    const struct {
        const char* program;
        APIRET rc;
    } cases[] = {{"/bin/true", NO_ERROR}, {"/no/such/program", ERROR_FILE_NOT_FOUND}};
    for (const auto& c : cases) {
        // ThreadSanitizer makes the vfork a fork, so the start may look before
        // a program that could not be run has said so.
        if (testing_support::kThreadSanitized && c.rc != NO_ERROR) continue;
        // Done in a child, so that close is denied there and not in the test process.
        testing_support::ForkedChild start = testing_support::fork_child([&] {
            // The start's pipe takes the lowest free numbers: these.
            int report[2];
            // The pipe is opened and closed again only to learn the numbers: descriptors are given
            // out lowest first, so the next pipe gets the same two. report[1], the writing end, is
            // the one whose close will fail with EPERM.
            if (pipe2(report, O_CLOEXEC) != 0) return 2;
            close(report[0]);
            close(report[1]);
            if (!testing_support::deny_calls({{SYS_close, 0, static_cast<std::uint64_t>(report[1]), EPERM}})) return 3;
            STARTDATA sd = session_of(c.program, "");
            ULONG session = 0;
            PID pid = 0;
            // The exit codes tell the steps apart: 2 for the pipe, 3 for the denial, 4 for a wrong
            // return code.
            return DosStartSession(&sd, &session, &pid) == c.rc ? 0 : 4;
        });
        int status = start.finish(std::chrono::seconds(10));
        EXPECT_FALSE(start.timed_out()) << c.program << ": the start waited for its report pipe's end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.program << ": status " << status;
    }
}

TEST(StartSession, RefusesARecordItCannotHonour)
{
    char environment[] = "A=1\0";
    char object[100] = "untouched";
    // change spoils one field of a record that is otherwise good; its second argument is the
    // environment, which one row uses.
    struct Case {
        const char* what;
        void (*change)(STARTDATA&, char*);
        APIRET rc;
    } cases[] = {
        {"too short a record", [](STARTDATA& sd, char*) { sd.Length = 10; }, ERROR_INVALID_PARAMETER},
        {"no program", [](STARTDATA& sd, char*) { sd.PgmName = nullptr; }, ERROR_INVALID_PARAMETER},
        {"an environment of its own", [](STARTDATA& sd, char* env) { sd.Environment = reinterpret_cast<PBYTE>(env); },
         ERROR_INVALID_PARAMETER},
        {"a missing program", [](STARTDATA& sd, char*) { sd.PgmName = const_cast<char*>("/no/such/program"); },
         ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        STARTDATA sd = session_of("/bin/true", "");
        sd.ObjectBuffer = object;
        sd.ObjectBuffLen = sizeof(object);
        c.change(sd, environment);
        ULONG session = 0xDEAD;
        PID pid = 0xDEAD;
        EXPECT_EQ(DosStartSession(&sd, &session, &pid), c.rc) << c.what;
        EXPECT_EQ(pid, 0xDEADu) << c.what;
    }
    // Read once, after the loop: the missing program is the last row, so its name is what the
    // buffer holds by now. A new row that names a failing object belongs before it.
    EXPECT_STREQ(object, "/no/such/program") << "the failing object is named";
}

}  // namespace

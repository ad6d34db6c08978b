// What the client opens when its one word is not a live pipe: a path that
// names a user's file or directory is refused without a byte written, a
// device or FIFO is opened without waiting, and a pipe is reached only
// through the socket file itself, never through a link.
#include "case_name.h"
#include "child.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using testing_support::binary;
using testing_support::Child;
using testing_support::ChildOptions;

const char kRefused[] = "CLIENT: Error opening the Pipe in Client \r\nCLIENT: rc = 3 \r\n";
const char kOpened[] = "CLIENT: Sent handshake to the Server! \r\n";

enum class Target { kFileByName, kFileByDotPath, kFileByAbsolutePath, kDirectory, kBlockDevice, kFifo, kNullDevice };

struct OpenCase {
    const char* name;
    Target target;
};

class ClientOpen : public testing_support::ScratchDirectory, public testing::WithParamInterface<OpenCase> {
protected:
    // Makes what the row names in the scratch directory; returns the word the client gets.
    std::string plant(Target target)
    {
        switch (target) {
        case Target::kFileByName: make_file("notes.txt", kNotes); return "notes.txt";
        case Target::kFileByDotPath: make_file("notes.txt", kNotes); return "./notes.txt";
        case Target::kFileByAbsolutePath: return make_file("notes.txt", kNotes);
        case Target::kDirectory:
            EXPECT_EQ(mkdir((dir_ + "/notes").c_str(), 0700), 0);
            return dir_ + "/notes";
        case Target::kBlockDevice:
            // A disk node with no driver behind it, so that even a client that
            // opened it could write nowhere.
            if (mknod((dir_ + "/disk").c_str(), S_IFBLK | 0600, makedev(0, 0)) != 0) return "";
            return "disk";
        case Target::kFifo: EXPECT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0); return "fifo";
        case Target::kNullDevice: return "/dev/null";
        }
        return "";
    }

    static constexpr char kNotes[] = "a user's notes\n";
};

bool same_times(const struct stat& a, const struct stat& b)
{
    auto same = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
    return same(a.st_atim, b.st_atim) && same(a.st_mtim, b.st_mtim) && same(a.st_ctim, b.st_ctim);
}

TEST_P(ClientOpen, RefusesWhatHoldsDataUntouchedAndOpensTheRestAtOnce)
{
    const Target target = GetParam().target;
    std::string word = plant(target);
    if (word.empty()) GTEST_SKIP() << "no block device node can be made here";
    const std::string path = word[0] == '/' ? word : dir_ + "/" + word;
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    ChildOptions options;
    options.cwd = dir_;
    auto run = testing_support::run({binary("client"), word}, options, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_code(), 255) << run.out;

    const bool holds_data = target <= Target::kBlockDevice;
    if (holds_data) {
        EXPECT_NE(run.out.find(kRefused), std::string::npos) << run.out;
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_TRUE(same_times(before, after)) << "the client touched " << path;
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(testing_support::read_text(path), kNotes);
        }
    } else {
        // Not a pipe, so the run fails later on what it reads, but the open went through.
        EXPECT_NE(run.out.find(kOpened), std::string::npos) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ClientOpen,
                         testing::Values(OpenCase{"AFileByName", Target::kFileByName},
                                         OpenCase{"AFileByDotPath", Target::kFileByDotPath},
                                         OpenCase{"AFileByAbsolutePath", Target::kFileByAbsolutePath},
                                         OpenCase{"ADirectory", Target::kDirectory},
                                         OpenCase{"ABlockDevice", Target::kBlockDevice},
                                         OpenCase{"AFifo", Target::kFifo},
                                         OpenCase{"TheNullDevice", Target::kNullDevice}),
                         testing_support::ByName{});

// A pipe's name past its 255 characters (the client holds 259) is a name too
// long, whatever is in it, and never looked for as a path.
TEST(ClientOpenOfALongPipeName, IsRefusedAsTooLong)
{
    for (const std::string& name : {"\\PIPE\\" + std::string(250, 'n'), "\\PIPE\\x/" + std::string(251, 'n')}) {
        auto run = testing_support::run({binary("client"), name}, {}, std::chrono::seconds(20));
        EXPECT_EQ(run.exit_code(), 255) << run.out;
        EXPECT_NE(run.out.find("CLIENT: Error opening the Pipe in Client \r\nCLIENT: rc = ce \r\n"), std::string::npos)
            << name << "\n" << run.out;
    }
}

// Without /proc a pipe's socket cannot be reached except by its path, which a
// link swapped in could redirect: the open fails rather than take that path.
using ClientOpenWithoutProc = testing_support::ScratchDirectory;

TEST_F(ClientOpenWithoutProc, FailsSafeRatherThanConnectByPath)
{
    const std::string unshare = "/usr/bin/unshare";
    if (access(unshare.c_str(), X_OK) != 0 || testing_support::run({unshare, "-rm", "/bin/true"}).exit_code() != 0)
        GTEST_SKIP() << "no mount namespace here";
    std::string pipe = unique_pipe_name("no_proc");
    make_file("f", "x");
    // A pipe directory of the test's own, which a user namespace sees as its own too.
    ChildOptions options;
    options.cwd = dir_;
    options.env["XDG_RUNTIME_DIR"] = dir_;
    Child server({binary("server"), pipe, "f", "/bin/true"}, options);
    ASSERT_TRUE(server.wait_for_output("SERVER: Set DosConnectNPipe()\n")) << server.out();

    auto without_proc = testing_support::run(
        {unshare, "-rm", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$1\"", binary("client"), pipe},
        options, std::chrono::seconds(20));
#ifndef __SANITIZE_ADDRESS__
    // (The sanitizers' leak check at the end cannot run without /proc, and fails the exit.)
    EXPECT_EQ(without_proc.exit_code(), 255) << without_proc.out << without_proc.err;
#endif
    EXPECT_NE(without_proc.out.find("CLIENT: rc = 6e \r\n"), std::string::npos) << without_proc.out;

    // The server never had that client: the next one is its first.
    auto with_proc = testing_support::run({binary("client"), pipe}, options, std::chrono::seconds(20));
    EXPECT_EQ(with_proc.exit_code(), 0) << with_proc.out;
    EXPECT_EQ(server.finish(), 0) << server.out();
}

}  // namespace

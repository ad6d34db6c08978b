/*
 * Checks the way from a pipe name to the files that stand for it. The early tests work on strings
 * alone: which names are accepted, how a name is encoded as a single file name, and how that is
 * joined to a directory to give a socket path and a lock path. The later ones use the real file
 * system to check which directory is chosen, and when it is refused. They share the process
 * environment, because the fixture redirects XDG_RUNTIME_DIR, so they must not run in parallel
 * threads.
 */
#include "pipe_directory.h"
#include "pipe_name.h"
#include "pipe_path.h"
#include "test_directories.h"

#include "case_name.h"
#include "npipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

namespace {

struct NameCase {
    const char* name;
    std::string pipe;
    // The answer expected from the function under test; in the IsPipeNameTooLong cases true
    // therefore means "too long", not "acceptable".
    bool valid;
};

class IsPipeName : public testing::TestWithParam<NameCase> {};

TEST_P(IsPipeName, AcceptsOnlyThePipeNamespace)
{
    EXPECT_EQ(npipe::is_pipe_name(GetParam().pipe), GetParam().valid) << GetParam().pipe;
}

INSTANTIATE_TEST_SUITE_P(Names, IsPipeName,
                         testing::Values(NameCase{"Upper", "\\PIPE\\X", true}, NameCase{"Lower", "\\pipe\\x", true},
                                         NameCase{"MixedWithASubname", "\\PiPe\\a\\b", true}, NameCase{"OnlyThePrefix", "\\PIPE\\", false},
                                         NameCase{"NoLeadingBackslash", "PIPE\\X", false}, NameCase{"ForwardSlashes", "/PIPE/X", false},
                                         NameCase{"NoSeparator", "\\PIPEX", false}, NameCase{"Empty", "", false},
                                         NameCase{"TheLongest", "\\PIPE\\" + std::string(249, 'n'), true},
                                         NameCase{"OneTooLong", "\\PIPE\\" + std::string(250, 'n'), false}),
                         testing_support::ByName{});

class IsPipeNameTooLong : public testing::TestWithParam<NameCase> {};

TEST_P(IsPipeNameTooLong, OnlyWhenTheLengthAloneIsWrong)
{
    EXPECT_EQ(npipe::is_pipe_name_too_long(GetParam().pipe), GetParam().valid) << GetParam().pipe;
}

// The last name has 6 + 251 = 257 characters and still expects false, since its prefix is wrong as
// well. A slash does not count as a second error: 8 + 251 = 259 characters expect true.
INSTANTIATE_TEST_SUITE_P(Names, IsPipeNameTooLong,
                         testing::Values(NameCase{"TheLongest", "\\PIPE\\" + std::string(249, 'n'), false},
                                         NameCase{"OneTooLong", "\\pipe\\" + std::string(250, 'n'), true},
                                         NameCase{"TooLongWithASlash", "\\PIPE\\x/" + std::string(251, 'n'), true},
                                         NameCase{"LongButNotAPipeName", "\\PIPEX" + std::string(251, 'n'), false}),
                         testing_support::ByName{});

struct EncodeCase {
    const char* name;
    const char* pipe;
    const char* encoded;
};

class EncodePipeName : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodePipeName, IsReadableAndCannotLeaveTheDirectory)
{
    EXPECT_EQ(npipe::encode_pipe_name(GetParam().pipe), GetParam().encoded);
}

// The prefix is dropped and letters become lower case. A dot is escaped only in first place, so
// ".." becomes "%2E."; the inner dots of "a/../b" can stay because its slashes are escaped.
// Escaping "#" keeps ordinary names apart from hashed ones, whose file names begin with it.
INSTANTIATE_TEST_SUITE_P(Names, EncodePipeName,
                         testing::Values(EncodeCase{"Upper", "\\PIPE\\Test", "test"}, EncodeCase{"Lower", "\\pipe\\TEST", "test"},
                                         EncodeCase{"BackslashAndBlank", "\\PIPE\\A\\B c", "a%5Cb%20c"},
                                         EncodeCase{"DotDot", "\\PIPE\\..", "%2E."}, EncodeCase{"Dot", "\\PIPE\\.", "%2E"},
                                         EncodeCase{"SlashesAndDots", "\\PIPE\\a/../b", "a%2F..%2Fb"},
                                         EncodeCase{"Percent", "\\PIPE\\50%", "50%25"},
                                         EncodeCase{"SocketSuffix", "\\PIPE\\x.sock", "x.sock"},
                                         EncodeCase{"Hash", "\\PIPE\\#1", "%231"}),
                         testing_support::ByName{});

TEST(EncodePipeName, EveryByteValueStaysAFileNameAndNamesStayApart)
{
    std::set<std::string> seen;
    for (int byte = 1; byte < 256; ++byte) {
        std::string name = "\\PIPE\\" + std::string(1, static_cast<char>(byte));
        std::string encoded = npipe::encode_pipe_name(name);
        EXPECT_EQ(encoded.find('/'), std::string::npos) << byte;
        EXPECT_NE(encoded[0], '.') << byte;
        bool upper = byte >= 'A' && byte <= 'Z';
        // Upper-case letters share the encoding of their lower-case form, as "A" and "a" both give
        // "a", so only the other bytes must each give a new result.
        if (!upper) {
            EXPECT_TRUE(seen.insert(encoded).second) << "byte " << byte << " collides as " << encoded;
        }
    }
}

TEST(MapPipeName, GivesSocketAndLockBesideEachOther)
{
    npipe::Endpoint e;
    ASSERT_EQ(npipe::map_pipe_name("/run/d", "\\PIPE\\Test", &e), 0);
    EXPECT_EQ(e.socket_path, "/run/d/test.sock");
    EXPECT_EQ(e.lock_path, "/run/d/test.lock");
    EXPECT_EQ(npipe::map_pipe_name("/run/d", "NOPIPE", &e), npipe::kNotAPipeName);
}

TEST(MapPipeName, HashesNamesThatWouldNotFitASocketAddress)
{
    std::string dir = "/tmp/npipe-0";
    // Both names have the full 255 characters and differ only in the last one, so shortening them
    // by cutting off the end would make them collide.
    std::string a = "\\PIPE\\" + std::string(249, 'a');
    std::string b = "\\PIPE\\" + std::string(248, 'a') + "b";
    npipe::Endpoint ea, eb, ea_upper;
    ASSERT_EQ(npipe::map_pipe_name(dir, a, &ea), 0);
    ASSERT_EQ(npipe::map_pipe_name(dir, b, &eb), 0);
    std::string upper = a;
    // Starts behind the 6 characters of the prefix.
    for (std::size_t i = 6; i < upper.size(); ++i) upper[i] = 'A';
    ASSERT_EQ(npipe::map_pipe_name(dir, upper, &ea_upper), 0);

    // Strictly less, which leaves room for the terminating null.
    EXPECT_LT(ea.socket_path.size(), sizeof(sockaddr_un::sun_path));
    // With position 0, rfind matches only at the start, so this is a test for a prefix.
    EXPECT_EQ(ea.socket_path.rfind(dir + "/#", 0), 0u) << ea.socket_path;
    EXPECT_NE(ea.socket_path, eb.socket_path);
    // Case must be folded before hashing, or the two spellings would reach different sockets.
    EXPECT_EQ(ea.socket_path, ea_upper.socket_path);
}

TEST(MapPipeName, RefusesADirectoryTooLongForAnySocketAddress)
{
    npipe::Endpoint e;
    // The directory alone has 121 characters, more than sun_path holds, so even a hashed name
    // cannot help.
    EXPECT_EQ(npipe::map_pipe_name("/" + std::string(120, 'd'), "\\PIPE\\X", &e), ENAMETOOLONG);
}

// Points XDG_RUNTIME_DIR elsewhere for one test.
class PipeDirectory : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = std::getenv("XDG_RUNTIME_DIR");
        runtime_ = testing_support::make_test_directory();
        // A failure here leaves SetUp before the variable is changed, and the test body is then
        // skipped.
        ASSERT_FALSE(runtime_.empty());
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        (void)std::system(("rm -rf '" + runtime_ + "'").c_str());
    }
    std::string saved_;
    std::string runtime_;
};

TEST_F(PipeDirectory, IsMadePrivateUnderTheRuntimeDirectory)
{
    std::string dir;
    ASSERT_EQ(npipe::pipe_directory(true, &dir), 0);
    EXPECT_EQ(dir, runtime_ + "/npipe");
    struct stat st {};
    // lstat does not follow links, so the mode checked is that of the entry itself.
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PipeDirectory, IsNotCreatedByALookup)
{
    std::string dir;
    // The false argument asks for no creation, so the missing subdirectory of the fresh runtime
    // directory is reported as ENOENT.
    EXPECT_EQ(npipe::pipe_directory(false, &dir), ENOENT);
}

TEST_F(PipeDirectory, FallsBackToTmpWhenTheRuntimeDirectoryIsOpenToOthers)
{
    // Read access for others is enough to rule the runtime directory out.
    ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
    std::string dir;
    ASSERT_EQ(npipe::pipe_directory(true, &dir), 0);
    EXPECT_EQ(dir, "/tmp/npipe-" + std::to_string(geteuid()));
}

// Unlike an open runtime directory, a bad npipe entry inside a private one leads to an error, not
// to the fallback in /tmp.
TEST_F(PipeDirectory, RefusesALinkOrADirectoryOpenToOthers)
{
    std::string target = runtime_ + "/elsewhere";
    // The target is itself private, so only the link can be the reason for the refusal.
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(symlink(target.c_str(), (runtime_ + "/npipe").c_str()), 0);
    std::string dir;
    EXPECT_EQ(npipe::pipe_directory(true, &dir), npipe::kUnsafeDirectory);

    ASSERT_EQ(unlink((runtime_ + "/npipe").c_str()), 0);
    ASSERT_EQ(mkdir((runtime_ + "/npipe").c_str(), 0777), 0);
    // The umask may have reduced the mode given to mkdir, for example 0777 to 0755 under 022;
    // chmod is not subject to it.
    ASSERT_EQ(chmod((runtime_ + "/npipe").c_str(), 0777), 0);
    EXPECT_EQ(npipe::pipe_directory(true, &dir), npipe::kUnsafeDirectory);
    npipe::Server server;
    // Creating and opening a pipe must both pass on the directory's error.
    EXPECT_EQ(npipe::create("\\PIPE\\unsafe", &server), npipe::kUnsafeDirectory);
    int fd;
    EXPECT_EQ(npipe::open("\\PIPE\\unsafe", &fd), npipe::kUnsafeDirectory);
}

}  // namespace

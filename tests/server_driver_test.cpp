// The server's command line, pipe creation and connection wait, with the real
// layer where a real failure can be made and the scripted one elsewhere; and
// with the scripted one, each fault from the wait to the last write.
#include "case_name.h"
#include "child.h"
#include "npipe.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using testing_support::binary;
using testing_support::ChildOptions;
using testing_support::run;

// Runs the server as a child with chosen arguments and compares its output with the exact text,
// byte for byte, and in most tests its exit status too. server_with puts the program in front of
// the arguments: the real server where the arguments or a busy name cause the failure, and
// server_fake where a fault has to be scripted or the platform calls seen. The fake takes its
// faults from OS2_FAKE_SCRIPT and lists its calls on standard error, so a test can check both what
// the user reads and what the server asked of the platform.
const std::string kUsage =
    "Starting the SERVER Process\n"
    "SERVER: ERROR: Invalid number of arguements on the command line\n"
    "SERVER: Usuage -> PIPE <pipe_name> <file_name>\n"
    "SERVER:           <pipe_name> - Name of the System wide named pipe\n"
    "SERVER:           <file_name> - Name of the file to transfer\n"
    "SERVER:           <client_pgm>- Complete path and name of client program\n"
    "\n";

// The process id keeps test processes that run side by side apart, and the counter keeps names
// within one process apart. It is also called while the test parameters are built, before a test
// body runs.
std::string unique_name(const std::string& tag)
{
    static int counter = 0;
    return "\\PIPE\\driver_test\\" + tag + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

std::vector<std::string> server_with(std::vector<std::string> args, const std::string& program = "server")
{
    args.insert(args.begin(), binary(program));
    return args;
}

TEST(ServerDriver, AWrongArgumentCountPrintsTheUsage)
{
    // None, two and four arguments, on either side of the three that the server takes.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"a", "b"}, {"a", "b", "c", "d"}}) {
        auto r = run(server_with(args));
        EXPECT_EQ(r.out, kUsage) << args.size() << " arguments";
        EXPECT_EQ(r.exit_code(), 255);
    }
}

struct TooLongCase {
    const char* name;
    int index;  // which argument is too long
    // The greatest length that is still accepted; the test goes one character beyond it.
    std::size_t limit;
    const char* what;
};

class ServerArgumentTooLong : public testing::TestWithParam<TooLongCase> {};

TEST_P(ServerArgumentTooLong, IsRefusedBeforeAnythingIsCreated)
{
    const TooLongCase& c = GetParam();
    std::string name = unique_name("long");
    std::vector<std::string> args = {name, "file", "/bin/true"};
    args[static_cast<std::size_t>(c.index)] = std::string(c.limit + 1, 'x');
    // The name keeps its prefix, so that its length is its only fault: 6 characters of prefix and
    // 250 of x make 256 for a limit of 255.
    if (c.index == 0) args[0] = "\\PIPE\\" + std::string(c.limit - 5, 'x');
    auto r = run(server_with(args));
    EXPECT_EQ(r.out, "Starting the SERVER Process\nSERVER: ERROR: The " + std::string(c.what) + " is longer than " +
                         std::to_string(c.limit) + " characters.\n");
    EXPECT_EQ(r.exit_code(), 255);
    int fd;
    // In the file name and program path cases this is the very name the server was given, so
    // ENOENT shows that the check came before the pipe was created.
    EXPECT_EQ(npipe::open(name.c_str(), &fd), ENOENT) << "no pipe was created";
}

INSTANTIATE_TEST_SUITE_P(Arguments, ServerArgumentTooLong,
                         testing::Values(TooLongCase{"PipeName", 0, 255, "pipe name"}, TooLongCase{"FileName", 1, 255, "file name"},
                                         TooLongCase{"ClientProgramPath", 2, 79, "client program path"}),
                         testing_support::ByName{});

TEST(ServerDriver, ArgumentsThatJustFitAreTaken)
{
    // Each argument is exactly at its limit: 6 + 249 is 255 for the pipe, 255 for the file, and 1
    // + 78 is 79 for the program. The scripted layer is used because no such program exists to be
    // started.
    std::string pipe = "\\PIPE\\" + std::string(249, 'p');
    std::string program = "/" + std::string(78, 'c');
    auto r = run(server_with({pipe, std::string(255, 'f'), program}, "server_fake"));
    EXPECT_NE(r.out.find("SERVER: Pipe " + pipe + " was created successfully and is now ready for use.\n"),
              std::string::npos)
        << r.out;
    // The comma after the path shows that it reached the session call whole, with nothing cut off
    // or added.
    EXPECT_NE(r.err.find("PgmName=" + program + ","), std::string::npos) << r.err;
}

struct CreateFailureCase {
    const char* name;
    // A string and not a pointer like its neighbours, because the busy case builds its name at run
    // time and the parameter has to own it.
    std::string pipe;
    const char* code;
};

class ServerCreateFailure : public testing::TestWithParam<CreateFailureCase> {};

TEST_P(ServerCreateFailure, PrintsTheCodeAndEnds)
{
    const CreateFailureCase& c = GetParam();
    // A name held by a live server of this test is busy.
    npipe::Server holder;
    // Only a name inside the pipe namespace can be held. The other two are refused for their form,
    // and creating them here would fail the ASSERT below.
    bool hold = c.pipe.rfind("\\PIPE\\", 0) == 0;
    if (hold) {
        ASSERT_EQ(npipe::create(c.pipe.c_str(), &holder), 0);
    }
    auto r = run(server_with({c.pipe, "file", "/bin/true"}));
    // The holder has to live until the server has ended, since its hold on the name is what makes
    // the create fail.
    if (hold) npipe::close(&holder);
    EXPECT_EQ(r.out, "Starting the SERVER Process\nFATAL: Pipe Create Failed on " + c.pipe +
                         " with ERROR CODE : " + c.code + "\nSERVER: ERROR: Ending this program run.\n");
    EXPECT_EQ(r.exit_code(), 255);
}

INSTANTIATE_TEST_SUITE_P(RealLayer, ServerCreateFailure,
                         testing::Values(CreateFailureCase{"NoLeadingBackslash", "PIPE\\NoBackslash", "3"},
                                         CreateFailureCase{"NotInThePipeNamespace", "/tmp/notapipe", "3"},
                                         CreateFailureCase{"Busy", unique_name("busy"), "e7"}),
                         testing_support::ByName{});

// Each fault the scripted layer makes, from the wait for the client to the
// last write: the run stops there with its line and 255, never "Done!".
struct ScriptCase {
    const char* name;
    const char* script;
    // Must be the whole remainder of the output, since it is compared for equality: a "Done!" or a
    // second error line after it would fail the test.
    const char* expected_tail;  // what follows the connection line
};

class ServerScripted : public testing::TestWithParam<ScriptCase> {};

TEST_P(ServerScripted, StopsAtTheFaultWithItsLine)
{
    ChildOptions options;
    // A script is a list of settings parted by semicolons: size gives the file's length, Name=code
    // makes that call fail, and Name#k=code fails only its k-th call.
    options.env["OS2_FAKE_SCRIPT"] = GetParam().script;
    auto r = run(server_with({"\\PIPE\\SCRIPTED", "f", "C:\\CLIENT.EXE"}, "server_fake"), options);
    EXPECT_EQ(r.out, "Starting the SERVER Process\n"
                     "SERVER: Pipe \\PIPE\\SCRIPTED was created successfully and is now ready for use.\n"
                     "SERVER: Starting the Client Process\n"
                     "SERVER: Set DosConnectNPipe()\n" +
                         std::string(GetParam().expected_tail));
    EXPECT_EQ(r.exit_code(), 255);
}

// The call numbers follow the order of a transfer. DosRead#1 takes the readiness message, so #2 is
// the file's first block and #3 its second; in the shrinking case, 8192 bytes and then a short
// 4096 make the 12288 reported. DosWrite#1 to #3 are the header, so #4 is the first data and fails
// after 0 bytes. Codes may be scripted in decimal or hexadecimal, but the server prints them in
// hexadecimal: 109 comes out as 6d.
INSTANTIATE_TEST_SUITE_P(
    Faults, ServerScripted,
    testing::Values(
        ScriptCase{"NoClientConnected", "DosConnectNPipe=233",
                   "SERVER ERROR: The DosApplication apparently did not start and connect\n"
                   "SERVER:to the pipe.  Make sure the DOS program is running properly.\n"},
        ScriptCase{"BrokenPipe", "DosConnectNPipe=109",
                   "SERVER ERROR: Error while waiting for application to connect to the pipe\n"
                   "SERVER:Error code :6d\n"},
        ScriptCase{"AnyOtherCode", "DosConnectNPipe=0x1234",
                   "SERVER ERROR: Error while waiting for application to connect to the pipe\n"
                   "SERVER:Error code :1234\n"},
        ScriptCase{"TheFileShrinks", "size=20000;DosRead#3=short",
                   "SERVER: ERROR: The file f shrank while it was sent: it ended after 12288 of its 20000 bytes.\n"},
        ScriptCase{"NoReadinessMessage", "DosRead#1=0x1f",
                   "SERVER: ERROR: The client ended before it was ready to receive, rc = 1f\n"},
        ScriptCase{"TheFirstReadFails", "size=20000;DosRead#2=0x1f",
                   "SERVER: ERROR: The file f could not be read: 0 of its 20000 bytes were read, rc = 1f\n"},
        ScriptCase{"TooLargeToAnnounce", "DosSetFilePtr#1=223",
                   "SERVER: ERROR: The file f is larger than 4294967295 bytes, the most that can be sent.\n"},
        ScriptCase{"NoSize", "DosSetFilePtr#2=0x19", "SERVER: ERROR: Cannot find the size of the file f, rc = 19\n"},
        ScriptCase{"TheHeaderWriteFails", "size=10;DosWrite#2=109",
                   "SERVER: ERROR: Sending the file's name and size to the client failed, rc = 6d\n"},
        ScriptCase{"TheDataWriteFails", "size=10;DosWrite#4=109",
                   "SERVER: ERROR: Writing to the pipe failed after 0 of 10 bytes, rc = 6d\n"},
        ScriptCase{"TheOpenFails", "DosOpen=0x20", "SERVER: Error opening the file f to transfer\nSERVER: rc = 20\n"}),
    testing_support::ByName{});

TEST(ServerDriver, CreatesThePipeWithItsFixedModesAndSizes)
{
    ChildOptions options;
    // Ends the run at the wait for the client, since only the create call matters here.
    options.env["OS2_FAKE_SCRIPT"] = "DosConnectNPipe=233";
    auto r = run(server_with({"\\PIPE\\MODES", "file", "C:\\CLIENT.EXE"}, "server_fake"), options);
    // Position 0 makes the create the first platform call of the run, with nothing asked of the
    // platform before it.
    EXPECT_EQ(r.err.find("DosCreateNPipe(\\PIPE\\MODES,2,0xff,32768,2048,0)=0\n"), 0u) << r.err;
}

TEST(ServerDriver, StartsTheClientAsAnIndependentFullScreenDosSession)
{
    ChildOptions options;
    options.env["OS2_FAKE_SCRIPT"] = "DosConnectNPipe=233";
    auto r = run(server_with({"\\PIPE\\SESSION", "file", "C:\\CLIENT.EXE"}, "server_fake"), options);
    // The fields are matched as one unbroken text that runs on into DosConnectNPipe, so the wait
    // must be the very next call after the start. PgmInputs is how the client program learns the
    // pipe's name.
    EXPECT_NE(r.err.find("DosStartSession(Length=60,Related=0,FgBg=0,TraceOpt=0,PgmTitle=null,PgmName=C:\\CLIENT.EXE,"
                         "PgmInputs=\\PIPE\\SESSION,TermQ=null,Environment=null,InheritOpt=0,SessionType=4,"
                         "IconFile=null,PgmHandle=0,PgmControl=2,InitXPos=0,InitYPos=0,InitXSize=0,InitYSize=0,"
                         "Reserved=0,ObjectBuffer=set,ObjectBuffLen=100)=0\nDosConnectNPipe(100)=233\n"),
              std::string::npos)
        << r.err;
}

TEST(ServerDriver, ARefusedStartEndsTheRunWithoutALineBreak)
{
    ChildOptions options;
    options.env["OS2_FAKE_SCRIPT"] = "DosStartSession=1041";
    auto r = run(server_with({"\\PIPE\\REFUSED", "file", "C:\\CLIENT.EXE"}, "server_fake"), options);
    // This message gives its code in decimal, unlike the other errors, and the output ends right
    // after it. The line about DosConnectNPipe is absent, so the server never came to wait for a
    // client that was not started.
    EXPECT_EQ(r.out, "Starting the SERVER Process\n"
                     "SERVER: Pipe \\PIPE\\REFUSED was created successfully and is now ready for use.\n"
                     "SERVER: Starting the Client Process\n"
                     "DosStartSession ERROR: return code = 1041");
    EXPECT_EQ(r.exit_code(), 255);
}

TEST(ServerDriver, AFailedCreateStartsNothing)
{
    ChildOptions options;
    options.env["OS2_FAKE_SCRIPT"] = "DosCreateNPipe=0x6e";
    auto r = run(server_with({"\\PIPE\\FAILS", "file", "C:\\CLIENT.EXE"}, "server_fake"), options);
    EXPECT_EQ(r.out, "Starting the SERVER Process\n"
                     "FATAL: Pipe Create Failed on \\PIPE\\FAILS with ERROR CODE : 6e\n"
                     "SERVER: ERROR: Ending this program run.\n");
    // Comparing all of standard error shows that the failed create was the only call: no session
    // was started and no wait begun. The fake logs the code in decimal, 110, where the server
    // prints 6e.
    EXPECT_EQ(r.err, "DosCreateNPipe(\\PIPE\\FAILS,2,0xff,32768,2048,0)=110\n");
    EXPECT_EQ(r.exit_code(), 255);
}

}  // namespace

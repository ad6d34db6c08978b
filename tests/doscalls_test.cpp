// DOSCALLS on this host, checked against the platform's documented return
// codes: set a sentinel, call, check both the code and the effect.
#include "os2.h"

#include "npipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::string unique_name(const std::string& tag)
{
    static int counter = 0;
    return "\\PIPE\\doscalls_test\\" + tag + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

APIRET create(const std::string& name, HPIPE* pipe)
{
    return DosCreateNPipe(name.c_str(), pipe, NP_ACCESS_DUPLEX,
                          NP_WAIT | NP_TYPE_BYTE | NP_READMODE_BYTE | NP_UNLIMITED_INSTANCES, 32768, 2048, 0);
}

struct CreateCase {
    const char* name;
    APIRET rc;
};

class CreateNPipe : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateNPipe, RefusesNamesOutsideThePipeNamespace)
{
    HPIPE pipe = 0xDEAD;
    EXPECT_EQ(create(GetParam().name, &pipe), GetParam().rc);
    EXPECT_EQ(pipe, 0xDEADu) << "no handle is stored on failure";
}

INSTANTIATE_TEST_SUITE_P(Names, CreateNPipe,
                         testing::Values(CreateCase{"PIPE\\X", ERROR_PATH_NOT_FOUND},
                                         CreateCase{"\\PIPE\\", ERROR_PATH_NOT_FOUND},
                                         CreateCase{"C:\\FILE.TXT", ERROR_PATH_NOT_FOUND}));

TEST(CreateNPipe, ALiveNameIsBusy)
{
    std::string name = unique_name("busy");
    HPIPE first = 0, second = 0xDEAD;
    ASSERT_EQ(create(name, &first), NO_ERROR);
    EXPECT_EQ(create(name, &second), ERROR_PIPE_BUSY);
    EXPECT_EQ(second, 0xDEADu);
    close(static_cast<int>(first));
}

TEST(ConnectNPipe, ReturnsAtOnceForAClientAlreadyThereAndThenCarriesData)
{
    std::string name = unique_name("connect");
    HPIPE pipe = 0;
    ASSERT_EQ(create(name, &pipe), NO_ERROR);
    int client = -1;
    ASSERT_EQ(npipe::open(name.c_str(), &client), 0);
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
    close(client);
    EXPECT_EQ(DosRead(pipe, buffer, 6, &got), NO_ERROR);
    EXPECT_EQ(got, 0u) << "the pipe's end reads as a short count";
    std::vector<char> block(8192);
    APIRET rc = NO_ERROR;
    for (int i = 0; i < 4 && rc == NO_ERROR; ++i) rc = DosWrite(pipe, block.data(), 8192, &put);
    EXPECT_EQ(rc, ERROR_BROKEN_PIPE);
    close(static_cast<int>(pipe));
}

TEST(ConnectNPipe, AClientGoneWithoutDataIsABrokenPipe)
{
    std::string name = unique_name("gone");
    HPIPE pipe = 0;
    ASSERT_EQ(create(name, &pipe), NO_ERROR);
    int client = -1;
    ASSERT_EQ(npipe::open(name.c_str(), &client), 0);
    close(client);
    EXPECT_EQ(DosConnectNPipe(pipe), ERROR_BROKEN_PIPE);
    close(static_cast<int>(pipe));
}

}  // namespace

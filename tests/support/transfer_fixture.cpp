#include "transfer_fixture.h"

#include "npipe.h"
#include "transfer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

void ScratchDirectory::SetUp()
{
    char dir[] = "/tmp/npipe-scratch-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
}

void ScratchDirectory::TearDown() { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }

std::string ScratchDirectory::make_file(const std::string& name, const std::string& content)
{
    std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
}

std::string ScratchDirectory::unique_pipe_name(const std::string& tag)
{
    static int counter = 0;
    return "\\PIPE\\test\\" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

std::string pattern(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(i < 256 ? i : (x >> 16));
    }
    return out;
}

std::string expected_stream(const std::string& sent_name, const std::string& content)
{
    unsigned char field[WIRE_U32_LENGTH];
    std::string out;
    EncodeWireU32(static_cast<std::uint32_t>(sent_name.size() + 1), field);
    out.append(reinterpret_cast<char*>(field), WIRE_U32_LENGTH);
    out += sent_name;
    out += '\0';
    EncodeWireU32(static_cast<std::uint32_t>(content.size()), field);
    out.append(reinterpret_cast<char*>(field), WIRE_U32_LENGTH);
    out += content;
    return out;
}

std::string receive_all(const std::string& pipe_name, const std::string& handshake)
{
    int fd = -1;
    int err = npipe::open(pipe_name.c_str(), &fd);
    EXPECT_EQ(err, 0) << "open " << pipe_name;
    if (err != 0) return {};
    std::size_t n = 0;
    npipe::write_full(fd, handshake.data(), handshake.size(), &n);
    std::string received;
    char buffer[65536];
    do {
        npipe::read_full(fd, buffer, sizeof(buffer), &n);
        received.append(buffer, n);
    } while (n == sizeof(buffer));
    npipe::close_end(fd);
    return received;
}

}  // namespace testing_support

// What the transfer tests share: a scratch directory, files in it, and the
// bytes the server must put on the wire for a file.
#pragma once

#include "child.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_support {

class ScratchDirectory : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `content` to `name` in the scratch directory; returns its path.
    std::string make_file(const std::string& name, const std::string& content);

    // A pipe name no other test uses.
    static std::string unique_pipe_name(const std::string& tag);

    std::string dir_;
};

// Bytes of every value, repeating; `seed` varies the pattern.
std::string pattern(std::size_t size, unsigned seed = 1);

// Name length, name with its zero byte, size, then the contents.
std::string expected_stream(const std::string& sent_name, const std::string& content);

// Opens `pipe_name` as a client, sends `handshake`, and returns everything
// that arrives until the server's end closes.
std::string receive_all(const std::string& pipe_name, const std::string& handshake = std::string("READY\0", 6));

}  // namespace testing_support

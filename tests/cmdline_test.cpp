#include "cmdline.h"

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

struct SplitCase {
    const char* line;
    bool stop_at_cr;
    Words words;
};

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheWords)
{
    const SplitCase& c = GetParam();
    EXPECT_EQ(platform::split_command_line(c.line, c.stop_at_cr), c.words) << "line: [" << c.line << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLine,
    testing::Values(
        SplitCase{"", false, {}},
        SplitCase{" \t  ", false, {}},
        SplitCase{"a b\tc", false, {"a", "b", "c"}},
        SplitCase{"  \t \\PIPE\\X  ", false, {"\\PIPE\\X"}},
        SplitCase{"\\\\server\\share\\f", false, {"\\\\server\\share\\f"}},
        SplitCase{"\"with blank\" next", false, {"with blank", "next"}},
        SplitCase{"pre\"mid dle\"post", false, {"premid dlepost"}},
        SplitCase{"\"\"", false, {""}},
        SplitCase{"a \"\" b", false, {"a", "", "b"}},
        SplitCase{"\"a\"\"b\"", false, {"ab"}},
        SplitCase{"\"unclosed quote", false, {"unclosed quote"}},
        SplitCase{"\\\"", false, {"\""}},             // odd run: literal quote
        SplitCase{"\\\\\"x y\"", false, {"\\x y"}},    // even run: half, quote toggles
        SplitCase{"\\\\\\\"x y", false, {"\\\"x", "y"}},  // three: one backslash and a quote
        SplitCase{"a\\\\b", false, {"a\\\\b"}},        // not before a quote: unchanged
        SplitCase{"\"\\\"\"", false, {"\""}},          // escaped quote inside quotes
        SplitCase{"x\ry", true, {"x"}},                // DOS lines end at carriage return
        SplitCase{"x\ry", false, {"x\ry"}}));

}  // namespace

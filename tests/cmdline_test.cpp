/*
 * Runs command lines through platform::split_command_line and compares the words that come back,
 * so the table of rows is the record of the quoting rules. A row travels as the test parameter:
 * its line and flag go into the call, its word list is the expectation. A failure prints the line
 * in brackets, which makes blanks at its ends visible.
 */
#include "cmdline.h"

#include "case_name.h"

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

struct SplitCase {
    const char* name;
    const char* line;
    // With true, the first carriage return ends the whole line; with false it is an ordinary
    // character inside a word.
    bool stop_at_cr;
    Words words;
};

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheWords)
{
    const SplitCase& c = GetParam();
    EXPECT_EQ(platform::split_command_line(c.line, c.stop_at_cr), c.words) << "line: [" << c.line << "]";
}

// The literals add C++ escaping: the row with two backslashes is the text \\"x y", where the pair
// yields one backslash and the quote then keeps the blank inside the word.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLine,
    testing::Values(
        SplitCase{"Empty", "", false, {}},
        SplitCase{"OnlyBlanks", " \t  ", false, {}},
        SplitCase{"BlanksAndTabsSplit", "a b\tc", false, {"a", "b", "c"}},
        SplitCase{"LeadingAndTrailingBlanks", "  \t \\PIPE\\X  ", false, {"\\PIPE\\X"}},
        SplitCase{"BackslashesOutsideQuotes", "\\\\server\\share\\f", false, {"\\\\server\\share\\f"}},
        SplitCase{"AQuotedBlank", "\"with blank\" next", false, {"with blank", "next"}},
        SplitCase{"QuotesInsideAWord", "pre\"mid dle\"post", false, {"premid dlepost"}},
        SplitCase{"EmptyQuotes", "\"\"", false, {""}},
        SplitCase{"EmptyQuotesBetweenWords", "a \"\" b", false, {"a", "", "b"}},
        SplitCase{"AdjacentQuotedParts", "\"a\"\"b\"", false, {"ab"}},
        SplitCase{"AnUnclosedQuote", "\"unclosed quote", false, {"unclosed quote"}},
        SplitCase{"OneBackslashBeforeAQuote", "\\\"", false, {"\""}},             // odd run: literal quote
        SplitCase{"TwoBackslashesBeforeAQuote", "\\\\\"x y\"", false, {"\\x y"}},    // even run: half, quote toggles
        SplitCase{"ThreeBackslashesBeforeAQuote", "\\\\\\\"x y", false, {"\\\"x", "y"}},  // three: one backslash and a quote
        SplitCase{"BackslashesNotBeforeAQuote", "a\\\\b", false, {"a\\\\b"}},        // not before a quote: unchanged
        SplitCase{"AnEscapedQuoteInsideQuotes", "\"\\\"\"", false, {"\""}},          // escaped quote inside quotes
        SplitCase{"StopsAtACarriageReturn", "x\ry", true, {"x"}},                // DOS lines end at carriage return
        SplitCase{"KeepsACarriageReturn", "x\ry", false, {"x\ry"}}),
    testing_support::ByName{});

}  // namespace

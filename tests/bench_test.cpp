// The benchmark: a user's contender command read as a shell would split it,
// ratios taken round by round, and a short run of the real benchmark whose
// table must show every contender, each failed run and both one-byte rows.
#include "case_name.h"
#include "child.h"
#include "command.h"
#include "paired.h"
#include "test_directories.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::binary;

struct CommandCase {
    const char* name;
    const char* text;
    // Each stage's words, its program by the last part of its path; empty when refused.
    std::vector<std::vector<std::string>> stages;
    const char* error;  // a part of the refusal's line
};

class ContenderCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(ContenderCommand, SplitsIntoStagesOrSaysWhyNot)
{
    const CommandCase& c = GetParam();
    std::string error;
    bench::Command command = bench::parse_command(c.text, &error);
    if (c.stages.empty()) {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    ASSERT_EQ(error, "");
    ASSERT_EQ(command.stages.size(), c.stages.size());
    for (std::size_t s = 0; s < c.stages.size(); ++s) {
        std::vector<std::string> words = command.stages[s];
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words[0].front(), '/') << "a program is found on PATH: " << words[0];
        words[0] = std::filesystem::path(words[0]).filename().string();
        EXPECT_EQ(words, c.stages[s]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContenderCommand,
    testing::Values(
        CommandCase{"OneProgram", "cat {}", {{"cat", "{}"}}, ""},
        CommandCase{"Pipeline", "pv -q {} | dd bs=8k of=/dev/null", {{"pv", "-q", "{}"}, {"dd", "bs=8k", "of=/dev/null"}}, ""},
        CommandCase{"BarWithoutSpaces", "cat {}|dd", {{"cat", "{}"}, {"dd"}}, ""},
        CommandCase{"QuotesKeepSpacesAndBars", "dd 'if={}' \"a b|c\" ''", {{"dd", "if={}", "a b|c", ""}}, ""},
        CommandCase{"PlaceInsideAWord", "dd if={} bs=8k", {{"dd", "if={}", "bs=8k"}}, ""},
        CommandCase{"NoPlaceForTheFile", "cat /dev/null", {}, "no {}"},
        CommandCase{"EmptyStageAfterABar", "cat {} |", {}, "empty stage"},
        CommandCase{"EmptyCommand", "", {}, "empty stage"},
        CommandCase{"QuoteNotClosed", "cat '{}", {}, "quote"},
        CommandCase{"NoSuchProgram", "no-such-program-here {}", {}, "no program no-such-program-here"}),
    testing_support::ByName{});

TEST(ContenderCommand, PutsTheFileInEveryPlaceMarked)
{
    std::string error;
    bench::Command command = bench::parse_command("dd if={} of={}.copy | cat", &error);
    ASSERT_EQ(error, "");
    // A path that holds the mark itself is put in once, not again.
    auto stages = bench::with_file(command, "/tmp/a{}b");
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0][1], "if=/tmp/a{}b");
    EXPECT_EQ(stages[0][2], "of=/tmp/a{}b.copy");
    EXPECT_EQ(stages[1].size(), 1u);
}

bench::Sample run_of(double seconds, bool ok = true)
{
    bench::Sample s;
    s.ok = ok;
    s.wall_seconds = seconds;
    return s;
}

TEST(PairedRatios, AreTakenRoundByRoundLeavingOutFailedRounds)
{
    // Ours takes 1, 2, 4, 1 s; the other 2, 2, 2, 9 s, its last run failed.
    std::vector<bench::Sample> ours = {run_of(1), run_of(2), run_of(4), run_of(1)};
    std::vector<bench::Sample> other = {run_of(2), run_of(2), run_of(2), run_of(9, false)};
    EXPECT_EQ(bench::speed_ratios_by_round(ours, other), (std::vector<double>{2, 1, 0.5}));
    EXPECT_EQ(bench::time_ratios_by_round(ours, other), (std::vector<double>{0.5, 1, 2}));
    // Ours failing a round leaves that round out too.
    ours[0].ok = false;
    EXPECT_EQ(bench::speed_ratios_by_round(ours, other), (std::vector<double>{1, 0.5}));
    EXPECT_EQ(bench::failed_runs(ours), 1u);
    EXPECT_EQ(bench::failed_runs(other), 1u);
}

TEST(PairedRatios, SpreadIsTheMedianAndQuartilesBetweenRanks)
{
    bench::Spread s = bench::spread_of({5, 1, 4, 2, 3});
    EXPECT_EQ(s.count, 5u);
    EXPECT_DOUBLE_EQ(s.median, 3);
    EXPECT_DOUBLE_EQ(s.q1, 2);
    EXPECT_DOUBLE_EQ(s.q3, 4);
    EXPECT_DOUBLE_EQ(s.min, 1);
    EXPECT_DOUBLE_EQ(s.max, 5);
    bench::Spread even = bench::spread_of({1, 2, 3, 4});
    EXPECT_DOUBLE_EQ(even.median, 2.5);
    EXPECT_DOUBLE_EQ(even.q1, 1.75);
    EXPECT_DOUBLE_EQ(even.q3, 3.25);
    EXPECT_TRUE(std::isnan(bench::spread_of({}).median));
}

bool installed(const char* path) { return access(path, X_OK) == 0; }

class BenchmarkRun : public testing::Test {
protected:
    void SetUp() override
    {
        if (!installed("/usr/bin/pv") || !installed("/usr/bin/socat")) GTEST_SKIP() << "the benchmark needs pv and socat";
        dir_ = testing_support::make_test_directory();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override
    {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    testing_support::RunResult bench(std::vector<std::string> args)
    {
        args.insert(args.begin(), binary("bench_throughput"));
        args.insert(args.end(), {"--dir", dir_ + "/scratch", "--out", dir_ + "/out"});
        return testing_support::run(args, {}, std::chrono::seconds(120));
    }

    // The table's row that starts with these words (a size or a mode, then a contender).
    static std::vector<std::string> row(const std::string& out, const std::string& first, const std::string& what)
    {
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind(first + " ", 0) != 0) continue;
            std::string rest = line.substr(first.size());
            rest.erase(0, rest.find_first_not_of(' '));
            if (rest.rfind(what + " ", 0) != 0) continue;
            std::istringstream fields(rest.substr(what.size()));
            std::vector<std::string> out_fields;
            for (std::string f; fields >> f;) out_fields.push_back(f);
            return out_fields;
        }
        return {};
    }

    std::string dir_;
};

TEST_F(BenchmarkRun, ShowsEveryContenderItsFailuresAndBothOneByteRows)
{
    auto r = bench({"--sizes", "1K,64K", "--rounds", "3", "--contender", "cat", "cat {}", "--contender", "fails",
                    "cat {} | false"});
    ASSERT_EQ(r.exit_code(), 0) << r.out << r.err;
    for (const char* size : {"1 KiB", "64 KiB"}) {
        for (const char* what : {"ours", "raw loop", "bare ring", "read alone", "socat", "pv | dd", "cat"}) {
            // runs, failed, median, min, max, then ours/this with its spread.
            std::vector<std::string> f = row(r.out, size, what);
            ASSERT_GE(f.size(), 7u) << size << " " << what << "\n" << r.out;
            EXPECT_EQ(f[0], "3") << size << " " << what;
            EXPECT_EQ(f[1], "0") << size << " " << what << "\n" << r.err;
            if (std::string(what) == "ours") {
                EXPECT_EQ(f[5], "-");
            } else {
                EXPECT_GT(std::stod(f[5]), 0) << size << " " << what;
                EXPECT_EQ(f[6].front(), '(') << "the ratio's spread follows it";
            }
        }
        std::vector<std::string> failing = row(r.out, size, "fails");
        ASSERT_GE(failing.size(), 6u) << r.out;
        EXPECT_EQ(failing[0], "3");
        EXPECT_EQ(failing[1], "3") << "every run of the failing contender is counted";
        EXPECT_EQ(failing[5], "-") << "no round gives a ratio against it";
    }
    for (const char* when : {"back to back", "after idle"}) {
        for (const char* what : {"ours", "pv | dd", "cat", "two bare starts"}) {
            std::vector<std::string> f = row(r.out, when, what);
            ASSERT_GE(f.size(), 5u) << when << " " << what << "\n" << r.out;
            EXPECT_EQ(f[0], "3");
            EXPECT_EQ(f[1], "0") << when << " " << what;
            EXPECT_GT(std::stod(f[2]), 0) << when << " " << what;
        }
        EXPECT_EQ(row(r.out, when, "fails").at(1), "3");
    }
    std::ifstream csv(dir_ + "/out/throughput.csv");
    std::stringstream text;
    text << csv.rdbuf();
    EXPECT_NE(text.str().find("\n65536,fails,3,3,"), std::string::npos) << text.str();
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/out/throughput.svg"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/scratch")) << "the scratch files are removed";
}

TEST_F(BenchmarkRun, RefusesAContenderItCannotRun)
{
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    for (const Case& c : {Case{{"--contender", "cat", "cat /dev/null"}, "no {}"},
                          Case{{"--contender", "ours", "cat {}"}, "must be new"},
                          Case{{"--contender", "cat"}, "usage"}}) {
        auto r = bench(c.args);
        EXPECT_EQ(r.exit_code(), 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace

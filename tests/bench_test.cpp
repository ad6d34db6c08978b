// The benchmark: a user's contender command read as a shell would split it,
// ratios taken round by round, and a short run of the real benchmark whose
// table must show every contender, each failed run and both one-byte rows;
// its options checked, its scratch files only where nobody else can write,
// its results never written through a link, its chart only markup of its
// own, and its end when asked.
#include "case_name.h"
#include "child.h"
#include "command.h"
#include "paired.h"
#include "test_directories.h"
#include "xml_check.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::binary;

// One row of the splitting table. An empty stages list marks the row as a refusal, and only then
// is error read. Accepted rows leave error as an empty string.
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
    // A refused row is judged by its message alone. What parse_command returned with it is not
    // looked at.
    if (c.stages.empty()) {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    ASSERT_EQ(error, "");
    // The loop below indexes both lists with the same s, so a difference in the number of stages
    // has to stop the test here.
    ASSERT_EQ(command.stages.size(), c.stages.size());
    for (std::size_t s = 0; s < c.stages.size(); ++s) {
        std::vector<std::string> words = command.stages[s];
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words[0].front(), '/') << "a program is found on PATH: " << words[0];
        // The directory differs from machine to machine, so once the path is known to be absolute
        // only its last part is compared: /usr/bin/cat is checked as cat.
        words[0] = std::filesystem::path(words[0]).filename().string();
        EXPECT_EQ(words, c.stages[s]);
    }
}

// Accepted rows need cat, pv and dd on PATH, since each program is looked up during parsing. In
// QuotesKeepSpacesAndBars the shell text is dd 'if={}' "a b|c" '' and gives four words, the last
// one empty: quotes join blanks and bars into a word, and an empty pair still counts as one. An
// empty command and a bar with nothing after it are refused with the same message, as both leave a
// stage without words.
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
    // The mark is replaced inside its word, so the text after it stays: of={}.copy ends in .copy
    // behind the whole path.
    EXPECT_EQ(stages[0][2], "of=/tmp/a{}b.copy");
    // A stage without a mark is passed through as it was, here the single word for cat; no file
    // name is appended to it.
    EXPECT_EQ(stages[1].size(), 1u);
}

// Makes a sample with a chosen outcome and wall time. The other fields keep whatever Sample starts
// them with, so the ratio tests rest on these two alone.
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
    // Speed is the other's time over ours: 2/1, 2/2 and 2/4. The fourth round would give 9, but
    // the other failed it. These quotients are exact in binary, so whole vectors can be compared
    // with ==.
    EXPECT_EQ(bench::speed_ratios_by_round(ours, other), (std::vector<double>{2, 1, 0.5}));
    // Time is the inverse, ours over the other: 1/2, 2/2 and 4/2.
    EXPECT_EQ(bench::time_ratios_by_round(ours, other), (std::vector<double>{0.5, 1, 2}));
    // Ours failing a round leaves that round out too.
    ours[0].ok = false;
    // The rounds left must stay paired by their position. Dropping failures from each list
    // separately would pair 2, 4, 1 with 2, 2, 2 and give 1, 0.5, 2 instead.
    EXPECT_EQ(bench::speed_ratios_by_round(ours, other), (std::vector<double>{1, 0.5}));
    // Each list counts its own failures, so both give 1 although two rounds were left out of the
    // ratios.
    EXPECT_EQ(bench::failed_runs(ours), 1u);
    EXPECT_EQ(bench::failed_runs(other), 1u);
}

TEST(PairedRatios, SpreadIsTheMedianAndQuartilesBetweenRanks)
{
    // The input is out of order on purpose: the ranks must come from sorted values, not from the
    // order of the runs.
    bench::Spread s = bench::spread_of({5, 1, 4, 2, 3});
    EXPECT_EQ(s.count, 5u);
    EXPECT_DOUBLE_EQ(s.median, 3);
    EXPECT_DOUBLE_EQ(s.q1, 2);
    EXPECT_DOUBLE_EQ(s.q3, 4);
    EXPECT_DOUBLE_EQ(s.min, 1);
    EXPECT_DOUBLE_EQ(s.max, 5);
    // With four values the quartile ranks fall between samples. Counting from 0, q1 lies at 0.25 *
    // 3 = 0.75, three quarters of the way from 1 to 2, hence 1.75; q3 lies at 2.25, hence 3.25.
    bench::Spread even = bench::spread_of({1, 2, 3, 4});
    EXPECT_DOUBLE_EQ(even.median, 2.5);
    EXPECT_DOUBLE_EQ(even.q1, 1.75);
    EXPECT_DOUBLE_EQ(even.q3, 3.25);
    // With no samples there is no median, and NaN says so where 0 would read as a measured value.
    EXPECT_TRUE(std::isnan(bench::spread_of({}).median));
}

bool installed(const char* path) { return access(path, X_OK) == 0; }

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Processes still running whose command line holds `text`.
std::vector<pid_t> running_with(const std::string& text)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string command = contents(entry.path().string() + "/cmdline");
        std::string stat = contents(entry.path().string() + "/stat");
        std::size_t after_name = stat.rfind(')');
        if (after_name == std::string::npos || after_name + 2 >= stat.size() || stat[after_name + 2] == 'Z') continue;
        if (command.find(text) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// What the benchmark's options refuse: each a line that names the value, the
// status 2, and nothing run or made. Run with a small file size limit, so
// that a size let through cannot fill the disk.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

class BenchmarkOption : public testing::TestWithParam<OptionCase> {};

TEST_P(BenchmarkOption, IsRefusedWithALineNamingTheValue)
{
    const OptionCase& c = GetParam();
    const std::string dir = testing_support::make_test_directory();
    ASSERT_FALSE(dir.empty());
    std::vector<std::string> args = {"/bin/sh", "-c", "ulimit -f 2048 && exec \"$0\" \"$@\"",
                                     testing_support::binary("bench_throughput")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--out", dir + "/out"});
    auto r = testing_support::run(args, {{{"TMPDIR", dir}}, ""}, std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code(), 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "nothing is made for a refused run";
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchmarkOption,
    testing::Values(
        OptionCase{"ZeroSize", {"--rounds", "1", "--sizes", "0"}, "--sizes: \"0\" is not a size"},
        OptionCase{"NegativeSize", {"--rounds", "1", "--sizes", "1K,-1"}, "--sizes: \"-1\" is not a size"},
        OptionCase{"SizeNotANumber", {"--rounds", "1", "--sizes", "abc"}, "--sizes: \"abc\" is not a size"},
        OptionCase{"EmptySize", {"--rounds", "1", "--sizes", "1K,,4K"}, "--sizes: \"\" is not a size"},
        OptionCase{"SizeWithUnitAndMore", {"--rounds", "1", "--sizes", "1KB"}, "--sizes: \"1KB\" is not a size"},
        OptionCase{"SizeOverflowing", {"--rounds", "1", "--sizes", "99999999999999999999"},
                   "--sizes: \"99999999999999999999\" is larger than the largest size, 16G"},
        OptionCase{"SizeOverflowingWithItsUnit", {"--rounds", "1", "--sizes", "18014398509481985K"},
                   "--sizes: \"18014398509481985K\" is larger than the largest size, 16G"},
        OptionCase{"SizePastTheLargest", {"--rounds", "1", "--sizes", "17G"}, "\"17G\" is larger than the largest size"},
        OptionCase{"ZeroRounds", {"--sizes", "1K", "--rounds", "0"}, "--rounds: \"0\" is not a whole number"},
        OptionCase{"NegativeRounds", {"--sizes", "1K", "--rounds", "-1"}, "--rounds: \"-1\" is not a whole number"},
        OptionCase{"RoundsNotANumber", {"--sizes", "1K", "--rounds", "abc"}, "--rounds: \"abc\" is not a whole number"},
        OptionCase{"RoundsNotWhole", {"--sizes", "1K", "--rounds", "1.5"}, "--rounds: \"1.5\" is not a whole number"},
        OptionCase{"RoundsOverflowing", {"--sizes", "1K", "--rounds", "99999999999"},
                   "--rounds: \"99999999999\" is not a whole number"},
        OptionCase{"NegativeSeed", {"--sizes", "1K", "--rounds", "1", "--seed", "-1"}, "--seed: \"-1\" is not"},
        OptionCase{"KeepWithoutADirectory", {"--sizes", "1K", "--rounds", "1", "--keep"}, "--keep needs a --dir"}),
    testing_support::ByName{});

TEST(BenchmarkHelp, StatesTheLargestSize)
{
    auto r = testing_support::run({testing_support::binary("bench_throughput"), "--help"});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_NE(r.out.find("from 1 to 16G"), std::string::npos) << r.out;
}

// A chart redrawn from a CSV file whose names are markup, or bytes no XML
// text may hold: each is text in an SVG that parses.
TEST(BenchmarkChart, DrawsHostileNamesAsText)
{
    const std::string dir = testing_support::make_test_directory();
    ASSERT_FALSE(dir.empty());
    const std::vector<std::string> names = {"</text><script>alert(1)</script>", "a<b&c", "'\"]]>&amp", "\x01\xff\xc3"};
    std::string csv = "# seed,1,cores,2,cold,0\nsize_bytes,contender,wall_median_bytes_per_s,server_median_bytes_per_s\n";
    for (const std::string& name : names) csv += "1024," + name + ",1048576,2097152\n65536," + name + ",4194304,8388608\n";
    write_file(dir + "/throughput.csv", csv);
    auto r = testing_support::run({testing_support::binary("redraw_chart"), dir});
    const std::string svg = contents(dir + "/throughput.svg");
    std::filesystem::remove_all(dir);
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(testing_support::xml_fault(svg), "") << svg;
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    for (const char* escaped : {"&lt;/text&gt;&lt;script&gt;alert(1)&lt;/script&gt; (wall clock)", ">a&lt;b&amp;c<",
                                ">&apos;&quot;]]&gt;&amp;amp<", ">?" "?" "?<"})
        EXPECT_NE(svg.find(escaped), std::string::npos) << escaped << "\n" << svg;
}

// The published count: a further run's medians against the range of the
// runs' medians, two places printed and so within 0.005, and each run
// against the range of the others.
TEST(AcrossRuns, CountsTheCellsInsideTheOtherRunsRange)
{
    const std::string dir = testing_support::make_test_directory();
    ASSERT_FALSE(dir.empty());
    const char* header = "# seed,1,cores,4,cold,0\nsize_bytes,contender,runs,failed,wall_median_bytes_per_s,"
                         "wall_min_bytes_per_s,wall_max_bytes_per_s,ours_over_this_median,ours_over_this_q1,"
                         "ours_over_this_q3\n";
    // The bare ring's ratio at 1 KiB in each run; the other cells absent.
    const std::vector<std::pair<std::string, const char*>> runs = {
        {"a", "0.90"}, {"b", "0.92"}, {"c", "0.94"}, {"inside", "0.944"}, {"outside", "0.946"}};
    for (const auto& [name, ratio] : runs) {
        std::filesystem::create_directory(dir + "/" + name);
        write_file(dir + "/" + name + "/throughput.csv",
                   std::string(header) + "1024,bare ring,3,0,1,1,1," + ratio + ",0.8,1.0\n");
    }
    auto count = [&](const std::string& check) {
        return testing_support::run({binary("across_runs"), dir + "/a", dir + "/b", dir + "/c", "--check",
                                     dir + "/" + check, "--leave-one-out"});
    };
    auto in = count("inside");
    auto out = count("outside");
    std::filesystem::remove_all(dir);
    ASSERT_EQ(in.exit_code(), 0) << in.err;
    ASSERT_EQ(out.exit_code(), 0) << out.err;
    EXPECT_NE(in.out.find("1 of 1 cells inside the spread"), std::string::npos) << in.out;
    EXPECT_NE(out.out.find("0 of 1 cells inside the spread"), std::string::npos) << out.out;
    // a and c are the ends of the others' range, b lies between them.
    EXPECT_NE(in.out.find("/a: 0 of 1"), std::string::npos) << in.out;
    EXPECT_NE(in.out.find("/b: 1 of 1"), std::string::npos) << in.out;
    EXPECT_NE(in.out.find("/c: 0 of 1"), std::string::npos) << in.out;
    EXPECT_NE(in.out.find("1 of 3 cells inside in all"), std::string::npos) << in.out;
}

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
        if (dir_.empty()) return;
        // A directory the test gave away is taken back, so that it can be removed.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
            lchown(entry.path().c_str(), geteuid(), getegid());
        std::filesystem::remove_all(dir_);
    }

    testing_support::RunResult bench(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--dir", dir_ + "/scratch", "--out", dir_ + "/out"});
        return bench_as_given(args);
    }

    // A short run with these options alone, scratch files under `tmpdir` unless given a --dir.
    testing_support::RunResult bench_as_given(std::vector<std::string> args, const std::string& tmpdir = "")
    {
        args.insert(args.begin(), binary("bench_throughput"));
        testing_support::ChildOptions options;
        options.env["TMPDIR"] = tmpdir.empty() ? dir_ + "/tmp" : tmpdir;
        std::filesystem::create_directories(options.env["TMPDIR"]);
        return testing_support::run(args, options, std::chrono::seconds(120));
    }

    // The table's row that starts with these words (a size or a mode, then a contender).
    static std::vector<std::string> row(const std::string& out, const std::string& first, const std::string& what)
    {
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            // Labels such as "1 KiB" and "pv | dd" contain blanks, so a row cannot simply be split
            // into fields. Both labels are matched as prefixes and cut off first; the blank added
            // to each keeps a label from matching a longer one. What remains is split, so field 0
            // is the number of runs.
            if (line.rfind(first + " ", 0) != 0) continue;
            std::string rest = line.substr(first.size());
            rest.erase(0, rest.find_first_not_of(' '));
            if (rest.rfind(what + " ", 0) != 0) continue;
            std::istringstream fields(rest.substr(what.size()));
            std::vector<std::string> out_fields;
            for (std::string f; fields >> f;) out_fields.push_back(f);
            return out_fields;
        }
        // A missing row comes back empty, which the callers' size checks turn into a failure that
        // prints the table.
        return {};
    }

    std::string dir_;
};

TEST_F(BenchmarkRun, ShowsEveryContenderItsFailuresAndBothOneByteRows)
{
    auto r = bench({"--sizes", "1K,64K", "--rounds", "3", "--contender", "cat", "cat {}", "--contender", "fails",
                    "cat {} | false", "--contender", "a<b&c", "cat {}"});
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
    const std::string svg = contents(dir_ + "/out/throughput.svg");
    EXPECT_EQ(testing_support::xml_fault(svg), "") << svg;
    EXPECT_NE(svg.find(">a&lt;b&amp;c<"), std::string::npos) << "a name is text in the chart";
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/scratch")) << "the scratch files are removed";
}

TEST_F(BenchmarkRun, RefusesAContenderItCannotRun)
{
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // The rows are a command without a place for the file, a name already taken by the benchmark's
    // own row, and a name with no command, which bench() follows directly with --dir.
    for (const Case& c : {Case{{"--contender", "cat", "cat /dev/null"}, "no {}"},
                          Case{{"--contender", "ours", "cat {}"}, "must be new"},
                          Case{{"--contender", "cat"}, "usage"}}) {
        auto r = bench(c.args);
        EXPECT_EQ(r.exit_code(), 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Refusals go to standard error with exit code 2, and standard output stays empty, so no
        // part of a table comes before them.
        EXPECT_EQ(r.out, "");
    }
}

// A directory the benchmark must not put its files in, each refused with a
// line before anything is written there, and a link planted in it left as
// it was, its target too.
TEST_F(BenchmarkRun, RefusesAScratchDirectoryThatIsNotTheUsersOwnAlone)
{
    const std::string victim = dir_ + "/victim";
    write_file(victim, "the victim's own");
    struct Case {
        const char* name;
        std::string dir;
        const char* says;
    };
    const std::string shared = dir_ + "/shared", theirs = dir_ + "/theirs", mine = dir_ + "/mine";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(symlink(victim.c_str(), (shared + "/file_1024.bin").c_str()), 0);
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    // Only root can give a directory away; anyone else finds one of root's.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(symlink(victim.c_str(), (theirs + "/file_1024.bin").c_str()), 0);
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(symlink(mine.c_str(), (dir_ + "/link").c_str()), 0);
    for (const Case& c : {Case{"others can write", shared, "can be written by others (mode 0777)"},
                          Case{"another user's", root ? theirs : "/", "belongs to another user"},
                          Case{"a link to one's own", dir_ + "/link", "is a symbolic link"},
                          Case{"a file", victim, "is not a directory"}}) {
        auto r = bench_as_given({"--sizes", "1K", "--rounds", "1", "--dir", c.dir, "--out", dir_ + "/out"});
        EXPECT_EQ(r.exit_code(), 2) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(contents(victim), "the victim's own") << c.name;
        EXPECT_TRUE(std::filesystem::is_symlink(shared + "/file_1024.bin")) << c.name << ": its link is left";
        EXPECT_TRUE(std::filesystem::is_empty(mine)) << c.name;
    }
}

// --keep uses again only a regular file of the user's own of the size wanted;
// without it, any file already there is refused rather than written over.
TEST_F(BenchmarkRun, KeepsUsingOnlyARegularFileOfTheUsersOwn)
{
    const std::string scratch = dir_ + "/kept", file = scratch + "/file_1024.bin", victim = dir_ + "/victim";
    const std::string kilobyte(1024, 'k');
    write_file(victim, kilobyte);
    struct Case {
        const char* name;
        bool keep;
        std::function<void()> plant;
        int exit_code;
        const char* says;  // empty: the run ends well
    };
    const bool root = geteuid() == 0;
    for (const Case& c : {
             Case{"a kept file", true, [&] { write_file(file, kilobyte); }, 0, ""},
             Case{"a link", true, [&] { ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0); }, 1,
                  "file_1024.bin is a symbolic link, not a kept file"},
             Case{"another user's", true,
                  [&] {
                      write_file(file, kilobyte);
                      if (root) {
                          ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
                      }
                  },
                  root ? 1 : 0, root ? "file_1024.bin belongs to another user" : ""},
             Case{"another size", true, [&] { write_file(file, "short"); }, 1, "is there with 5 bytes, not 1024"},
             Case{"not kept", false, [&] { write_file(file, kilobyte); }, 1, "file_1024.bin is there already"},
             Case{"a link, not kept", false, [&] { ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0); }, 1,
                  "file_1024.bin is there already"}}) {
        std::filesystem::remove_all(scratch);
        ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
        c.plant();
        const std::string before = contents(file);
        std::vector<std::string> args = {"--sizes", "1K", "--rounds", "1", "--dir", scratch, "--out", dir_ + "/out"};
        if (c.keep) args.push_back("--keep");
        auto r = bench_as_given(args);
        EXPECT_EQ(r.exit_code(), c.exit_code) << c.name << "\n" << r.err;
        if (*c.says != '\0') {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
        }
        EXPECT_EQ(contents(victim), kilobyte) << c.name;
        EXPECT_EQ(contents(file), before) << c.name << ": what was there is left as it was";
    }
}

// With no --dir, each run has a new directory of its own under TMPDIR, which
// a contender sees private to the user, and which is gone at the end; a
// directory planted under the old fixed name is not used.
TEST_F(BenchmarkRun, MakesAPrivateScratchDirectoryForEachRun)
{
    const std::string tmp = dir_ + "/tmp", planted = tmp + "/npipe-bench", victim = dir_ + "/victim",
                      seen = dir_ + "/seen";
    write_file(victim, "the victim's own");
    std::filesystem::create_directories(planted);
    ASSERT_EQ(chmod(planted.c_str(), 0777), 0);
    ASSERT_EQ(symlink(victim.c_str(), (planted + "/file_1024.bin").c_str()), 0);
    const std::string record = "sh -c 'stat -c \"%a %u %n\" \"$(dirname \"$0\")\" >> " + seen + "' {}";
    for (int run = 0; run < 2; ++run) {
        auto r = bench_as_given({"--sizes", "1K", "--rounds", "1", "--contender", "where", record, "--out", dir_ + "/out"});
        ASSERT_EQ(r.exit_code(), 0) << r.err;
    }
    std::istringstream lines(contents(seen));
    std::set<std::string> dirs;
    for (std::string mode, owner, where; lines >> mode >> owner >> where;) {
        EXPECT_EQ(mode, "700") << where;
        EXPECT_EQ(owner, std::to_string(geteuid())) << where;
        EXPECT_EQ(where.rfind(planted + ".", 0), 0u) << where;
        dirs.insert(where);
    }
    EXPECT_EQ(dirs.size(), 2u) << "a directory of its own for each run:\n" << contents(seen);
    EXPECT_EQ(contents(victim), "the victim's own");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{planted}) << "each run's directory is gone";
}

// Links planted where the results go are replaced, not written through; an
// --out that is a file is refused before the run.
TEST_F(BenchmarkRun, WritesItsResultsBesideALinkNotThroughIt)
{
    const std::string out = dir_ + "/out", victim = dir_ + "/victim", absent = dir_ + "/absent";
    write_file(victim, "the victim's own");
    std::filesystem::create_directories(out);
    ASSERT_EQ(symlink(victim.c_str(), (out + "/throughput.csv").c_str()), 0);
    ASSERT_EQ(symlink(absent.c_str(), (out + "/throughput.svg").c_str()), 0);
    auto r = bench_as_given({"--sizes", "1K", "--rounds", "1", "--out", out});
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(contents(victim), "the victim's own");
    EXPECT_FALSE(std::filesystem::exists(absent));
    for (const char* name : {"/throughput.csv", "/throughput.svg"})
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out + name))) << name;
    EXPECT_NE(contents(out + "/throughput.csv").find("\n1024,ours,"), std::string::npos);

    auto to_file = bench_as_given({"--sizes", "1K", "--rounds", "1", "--out", victim});
    EXPECT_EQ(to_file.exit_code(), 2);
    EXPECT_NE(to_file.err.find("--out " + victim + " is not a directory"), std::string::npos) << to_file.err;
    EXPECT_NE(to_file.err.find("neither the CSV nor the chart"), std::string::npos) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(contents(victim), "the victim's own");
}

// Each signal that ends it, sent to the benchmark alone while a contender
// that never ends runs, in a round and in the warm-up (traced): the
// contender is ended, the scratch files removed, and the benchmark says so
// and exits 128 plus the signal, well within the deadline.
TEST_F(BenchmarkRun, EndsWhenAskedWithNothingLeft)
{
    struct Case {
        int signal;
        int exit_code;
        bool in_warm_up;
    };
    for (const Case& c : {Case{SIGTERM, 143, false}, Case{SIGINT, 130, false}, Case{SIGHUP, 129, false},
                          Case{SIGQUIT, 131, false}, Case{SIGTERM, 143, true}}) {
        const std::string name = std::string(strsignal(c.signal)) + (c.in_warm_up ? " in the warm-up" : " in a round");
        const std::string tmp = dir_ + "/scratch-" + std::to_string(c.signal) + (c.in_warm_up ? "-warm-up" : "");
        std::filesystem::create_directories(tmp);
        // Ended at once the first time (the warm-up), never after.
        const std::string warmed = tmp + ".warmed";
        const std::string endless_command =
            c.in_warm_up ? "tail -f {}" : "sh -c '[ -e " + warmed + " ] && exec tail -f \"$0\"; touch " + warmed + "' {}";
        testing_support::ChildOptions options;
        options.env["TMPDIR"] = tmp;
        testing_support::Child child({binary("bench_throughput"), "--sizes", "1K", "--rounds", "1", "--contender",
                                      "endless", endless_command, "--out", dir_ + "/out"},
                                     options);
        // The contender names its file in the scratch directory. One that has
        // run a while is not ending of itself (a traced tail may, in the
        // warm-up). Waiting on the standard output reads the errors too.
        const std::string endless = std::string("-f") + '\0' + tmp + "/";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<pid_t> settled;
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<pid_t> found = running_with(endless);
            child.wait_for_output("never printed", std::chrono::milliseconds(200));
            if (!found.empty() && running_with(endless) == found) {
                settled = found;
                break;
            }
        }
        ASSERT_FALSE(settled.empty()) << name << ": the contender never started\n" << child.err();
        EXPECT_EQ(std::filesystem::exists(warmed), !c.in_warm_up) << name;
        child.signal(c.signal);
        const int status = child.finish(std::chrono::seconds(10));
        EXPECT_FALSE(child.timed_out()) << name << ": the benchmark did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << name << ": " << status;
        EXPECT_NE(child.err().find("interrupted"), std::string::npos) << name << "\n" << child.err();
        // One left is in the benchmark's process group, which the child's end kills.
        EXPECT_EQ(running_with(tmp + "/"), std::vector<pid_t>{}) << name << ": left running";
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << name << ": the scratch files are removed";
    }
}

}  // namespace

/*
 * Gives the transfer tests their scratch directory, a client script that records how it was run,
 * views of processes through /proc, and checks of the bytes and timing lines a transfer yields.
 * The script and the teardown work as a pair: the script writes its pid into the directory, and
 * the teardown reads it there to kill what is left of that session before the directory goes. The
 * process helpers share one parser of /proc/PID/stat, so each answer is a snapshot that may be out
 * of date once returned, and tests poll them.
 */
#include "transfer_fixture.h"

#include "connection.h"
#include "deadline.h"
#include "npipe.h"
#include "process.h"
#include "test_deadline.h"
#include "test_directories.h"
#include "transfer.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

namespace testing_support {
namespace {
constexpr std::chrono::milliseconds kStreamPatience{30000};
// Declared ahead because the teardown needs it, while its definition stands below with the /proc
// parser it uses.
FoundProcess live_member_of_session(pid_t leader);
}  // namespace

void ScratchDirectory::SetUp()
{
    dir_ = make_test_directory();
    ASSERT_FALSE(dir_.empty());
}

void ScratchDirectory::TearDown()
{
    // A recording client leads a session of its own; whatever is left of it
    // ends with the test, passed or not.
    pid_t session = static_cast<pid_t>(std::atol(read_text(dir_ + "/pid").c_str()));
    // With no pid file the text is empty and atol gives 0, so nothing is signalled. The number may
    // also be stale, so a live member of that session is looked for instead of signalling the
    // number itself.
    if (session > 1) live_member_of_session(session).signal_group(SIGKILL);
    (void)std::system(("rm -rf '" + dir_ + "'").c_str());
}

// Replaces a file already there. A file that cannot be opened fails the test but does not stop it,
// and the path is returned all the same.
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
    // The pid keeps test processes apart and the counter the calls within one: tag "a" in process
    // 42 gives a_42_1, then a_42_2.
    return "\\PIPE\\test\\" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

std::string ScratchDirectory::make_recording_client()
{
    // Should the test end without its teardown (a crash, a kill), a watcher
    // outside the wrapper's children ends the session once the test has gone
    // or its directory with it.
    std::string script = "#!/bin/sh\n"
                         "cd '" + dir_ + "'\n"
                         "( ( while [ -d '" + dir_ + "' ] && kill -0 " + std::to_string(getpid()) +
                         " 2>/dev/null; do sleep 1; done; kill -KILL 0 ) </dev/null >/dev/null 2>&1 & )\n"
                         "echo $$ > pid\n"
                         "if [ -p go ]; then read line < go; fi\n"
                         "printf '%s\\n' \"$#\" \"$@\" > args\n"
                         "ls -l /proc/$$/fd > fds\n"
                         "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > sigign\n"
                         "'" + binary("client") + "' \"$@\"\n"
                         "echo $? > status\n"
                         "exec > /dev/null 2>&1\n"
                         "if [ -p hold ]; then read line < hold; fi\n"
                         "echo yes > survived\n";
    std::string path = make_file("client.sh", script);
    // fopen creates files without execute permission, and the script must be run as a program.
    chmod(path.c_str(), 0755);
    return path;
}

std::unique_ptr<Child> ScratchDirectory::start_server_in_scratch(const std::string& pipe, const std::string& file,
                                                                 const std::string& client)
{
    ChildOptions options;
    options.cwd = dir_;
    return std::make_unique<Child>(std::vector<std::string>{binary("server"), pipe, file, client}, options);
}

// A file that is missing or cannot be read gives an empty text, not an error; the /proc readers
// here take that to mean the process is gone.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// The state letter, parent, process group and session of a process, from
// /proc; false when it is gone.
bool process_status(pid_t pid, char* state, pid_t* parent, pid_t* group = nullptr, pid_t* session = nullptr)
{
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or a ")", so the last one
    // is searched for: in "42 (a) b) S 1 42 42" the fields start at S.
    std::size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return false;
    std::istringstream fields(stat.substr(close_paren + 2));
    pid_t pgrp = 0, sid = 0;
    fields >> *state >> *parent >> pgrp >> sid;
    if (group != nullptr) *group = pgrp;
    if (session != nullptr) *session = sid;
    return true;
}

// A process still running in the session and process group `leader` began,
// the leader itself or one it started, held so that its group is the one
// signalled; none found once they have all gone.
FoundProcess live_member_of_session(pid_t leader)
{
    // A zombie does not count, since it has nothing left to end and would be found until its
    // parent reaps it.
    auto is_member = [leader](pid_t pid) {
        char state;
        pid_t ppid, group, session;
        return process_status(pid, &state, &ppid, &group, &session) && group == leader && session == leader &&
               state != 'Z';
    };
    FoundProcess member;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
        // Entries of /proc that are not processes have names atol turns into 0.
        if (pid <= 0 || !is_member(pid)) continue;
        // Asked again once held, so that the answer is the held process's.
        FoundProcess held(pid);
        if (held.found() && is_member(pid)) {
            member = std::move(held);
            break;
        }
    }
    closedir(proc);
    return member;
}

}  // namespace

bool has_lines_in_order(const std::string& out, const std::vector<std::string>& lines)
{
    std::size_t at = 0;
    for (const std::string& line : lines) {
        // The newline put in front lets the first line match like any other. `at` then rests on
        // the newline that ended the match, which also opens the next line: in "a\nb\n" the line a
        // is found at 0, `at` becomes 2, and b is found at 2. A last line without its newline does
        // not match.
        std::size_t found = ("\n" + out).find("\n" + line + "\n", at);
        if (found == std::string::npos) return false;
        at = found + line.size() + 1;
    }
    return true;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        char state;
        pid_t ppid;
        pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
        if (pid > 0 && process_status(pid, &state, &ppid) && ppid == parent) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

bool has_ended(pid_t pid)
{
    char state;
    pid_t ppid;
    return !process_status(pid, &state, &ppid) || state == 'Z';
}

bool blocked_in(pid_t pid, long syscall_number)
{
    char state;
    pid_t ppid;
    // Only a sleeping process counts; one stopped by a tracer has another state, and held_in is
    // the question to ask there.
    if (!process_status(pid, &state, &ppid) || (state != 'S' && state != 'D')) return false;
    std::istringstream call(read_text("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    // A process that is on the CPU shows the word "running" instead of a number, so the extraction
    // fails and the answer is false.
    return static_cast<bool>(call >> number) && number == syscall_number;
}

std::string pattern(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The first 256 bytes are each value once, in order, whatever the seed; the seed shows
        // only from byte 256 on. The later bytes come from bits 16 to 23 of x, because the low
        // bits of such a generator repeat after short cycles.
        out[i] = static_cast<char>(i < 256 ? i : (x >> 16));
    }
    return out;
}

std::string expected_stream(const std::string& sent_name, const std::string& content)
{
    unsigned char field[WIRE_U32_LENGTH];
    std::string out;
    // The length counts the zero byte: for the name "a.txt" and the contents "hi" the two fields
    // hold 6 and 2.
    EncodeWireU32(static_cast<std::uint32_t>(sent_name.size() + 1), field);
    out.append(reinterpret_cast<char*>(field), WIRE_U32_LENGTH);
    out += sent_name;
    out += '\0';
    EncodeWireU32(static_cast<std::uint32_t>(content.size()), field);
    out.append(reinterpret_cast<char*>(field), WIRE_U32_LENGTH);
    out += content;
    return out;
}

TimingReport timing_report(const std::string& out, const std::string& who)
{
    std::smatch m;
    TimingReport report;
    // The two lines must follow each other directly, with either line ending. `who` goes into the
    // expression as it is, so a character special to regular expressions would act as one.
    if (!std::regex_search(out, m, std::regex(who + R"(: Transfer took (\d+\.\d{4}) seconds\r?\n)" + who +
                                                R"(: Transfer speed was +(\d+\.\d{4}|inf) bytes/second\r?\n)")))
        return report;
    report.found = true;
    report.seconds = std::stod(m[1].str());
    report.speed = m[2].str() == "inf" ? std::numeric_limits<double>::infinity() : std::stod(m[2].str());
    return report;
}

testing::AssertionResult consistent_report(const TimingReport& report, std::uint64_t bytes)
{
    if (!report.found) return testing::AssertionFailure() << "no timing lines";
    if (report.seconds == 0) {
        if (std::isinf(report.speed)) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "0 seconds, yet a speed of " << report.speed;
    }
    double speed = static_cast<double>(bytes) / report.seconds;
    // The speed is judged against the printed, rounded seconds: 1000 bytes in 0.5000 seconds must
    // give 2000 to within 0.001, so 1999.84, worked out from an unrounded 0.50004, fails. Above a
    // million bytes a second the margin grows with the speed.
    if (std::isfinite(report.speed) && std::fabs(report.speed - speed) <= std::max(0.001, speed * 1e-9))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << bytes << " bytes in " << report.seconds << " seconds, yet a speed of "
                                       << report.speed;
}

std::string receive_all(const std::string& pipe_name, const std::string& handshake)
{
    int fd = -1;
    int err = npipe::open(pipe_name.c_str(), &fd);
    EXPECT_EQ(err, 0) << "open " << pipe_name;
    if (err != 0) return {};
    // A server that never ends the stream ends this wait at its deadline:
    // the socket shut down here ends the read, over the socket or the ring.
    const int socket_fd = npipe::detail::find(fd)->socket_fd;
    std::string received;
    WaitingFor waiting("the end of the stream from the server");
    const bool ended = finishes_within(
        kStreamPatience,
        [&] {
            std::size_t n = 0;
            npipe::write_full(fd, handshake.data(), handshake.size(), &n);
            char buffer[65536];
            do {
                npipe::read_full(fd, buffer, sizeof(buffer), &n);
                received.append(buffer, n);
            } while (n == sizeof(buffer));
        },
        [&] { shutdown(socket_fd, SHUT_RDWR); });
    // A failed expectation does not return, so the descriptor is still closed and the caller gets
    // what came.
    EXPECT_TRUE(ended) << "the stream from " << pipe_name << " did not end within " << kStreamPatience.count()
                       << " ms; " << received.size() << " bytes came";
    npipe::close_end(fd);
    return received;
}

}  // namespace testing_support

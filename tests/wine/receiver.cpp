// A client of our own for the Windows tests, on the host's API alone (not
// the layer under test):
//   receiver PIPE_NAME                   does nothing: a client program for a
//                                        server whose client the test starts
//   receiver PIPE_NAME --expect NAME FILE  opens the pipe, sends the readiness
//                                        message and checks that every byte of
//                                        the stream is what the server must
//                                        send for FILE given as NAME
//   receiver PIPE_NAME --stop-after N    reads N bytes of the stream and ends
//   receiver PIPE_NAME --hold            takes the pipe and keeps it (60 s)
//   receiver PIPE_NAME --serve OWNER [--hold] [--unlimited]
//                                        makes the pipe itself, owned by this
//                                        user ("self"), by the SID given, or
//                                        with the host's default security
//                                        ("default"), and reports what its
//                                        first client sent before it closed
//                                        (at most 6 bytes); with --hold it then
//                                        keeps the pipe (60 s); with
//                                        --unlimited the name allows any
//                                        number of instances, as a program
//                                        that serves many clients makes it
// Prints one line each step; ends 0 when all went as asked. Its words are
// the host's UTF-16 ones as UTF-8, and NAME goes on the wire in that form.
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& text)
{
    std::wstring out(text.size(), L'\0');
    out.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()))));
    return out;
}

std::string utf8(const wchar_t* text)
{
    std::string out(std::wcslen(text) * 3, '\0');
    out.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(std::wcslen(text)), out.data(),
                                                            static_cast<int>(out.size()), nullptr, nullptr)));
    return out;
}

// The form the host takes verbatim: the name's "/" and ".." stay its own.
std::wstring host_path(const char* pipe_name) { return L"\\\\?\\pipe\\" + wide(pipe_name + 6); }

// Reads up to `count` bytes, fewer only at the stream's end.
std::size_t read_some(HANDLE pipe, unsigned char* buffer, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!ReadFile(pipe, buffer + done, static_cast<DWORD>(count - done), &n, nullptr) || n == 0) break;
        done += n;
    }
    return done;
}

bool read_file(const char* path, std::string* content)
{
    FILE* f = _wfopen(wide(path).c_str(), L"rb");
    if (f == nullptr) return false;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) content->append(buffer, n);
    std::fclose(f);
    return true;
}

void put_u32(std::string* out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void say(const char* line)
{
    std::printf("RECEIVER: %s\n", line);
    std::fflush(stdout);
}

int serve(const char* pipe_name, const char* owner, bool hold, bool unlimited)
{
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
    PSID sid = nullptr;
    unsigned char user[256];
    if (std::strcmp(owner, "self") == 0) {
        HANDLE token = nullptr;
        DWORD size = 0;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
            !GetTokenInformation(token, TokenUser, user, sizeof(user), &size))
            return 3;
        sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    } else if (std::strcmp(owner, "default") != 0 && !ConvertStringSidToSidA(owner, &sid)) {
        return 3;
    }
    if (sid != nullptr && (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
                           !SetSecurityDescriptorOwner(&descriptor, sid, FALSE) ||
                           !SetSecurityDescriptorDacl(&descriptor, FALSE, nullptr, FALSE)))
        return 3;
    HANDLE pipe = CreateNamedPipeW(host_path(pipe_name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, unlimited ? PIPE_UNLIMITED_INSTANCES : 1, 65536, 65536, 0,
                                   sid != nullptr ? &attributes : nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("RECEIVER: cannot make %s: %lu\n", pipe_name, GetLastError());
        return 2;
    }
    say("serving");
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 2;
    unsigned char first[6];
    std::size_t got = read_some(pipe, first, sizeof(first));
    std::printf("RECEIVER: the first client sent %zu bytes%s\n", got,
                got == 6 && std::memcmp(first, "READY", 6) == 0 ? ": READY" : "");
    std::fflush(stdout);
    if (hold) Sleep(60000);
    return 0;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** wide_argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (wide_argv == nullptr || argc < 2) return 3;
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.push_back(utf8(wide_argv[i]));
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    if (argc == 2) return 0;
    if (std::strcmp(argv[2], "--serve") == 0 && argc >= 4) {
        bool hold = false, unlimited = false;
        for (int i = 4; i < argc; ++i) {
            if (std::strcmp(argv[i], "--hold") == 0) hold = true;
            else if (std::strcmp(argv[i], "--unlimited") == 0) unlimited = true;
            else return 3;
        }
        return serve(argv[1], argv[3], hold, unlimited);
    }
    HANDLE pipe = CreateFileW(host_path(argv[1]).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("RECEIVER: cannot open %s: %lu\n", argv[1], GetLastError());
        return 2;
    }
    DWORD written = 0;
    WriteFile(pipe, "READY", 6, &written, nullptr);
    std::string mode = argv[2];
    if (mode == "--hold") {
        say("holding the pipe");
        Sleep(60000);
        return 0;
    }
    if (mode == "--stop-after" && argc == 4) {
        std::vector<unsigned char> buffer(std::strtoul(argv[3], nullptr, 10));
        std::size_t got = read_some(pipe, buffer.data(), buffer.size());
        std::printf("RECEIVER: read %zu bytes and stops\n", got);
        ExitProcess(0);
    }
    if (mode != "--expect" || argc != 5) return 3;
    std::string content;
    if (!read_file(argv[4], &content)) return 3;
    std::string expected;
    put_u32(&expected, static_cast<std::uint32_t>(std::strlen(argv[3]) + 1));
    expected += argv[3];
    expected += '\0';
    put_u32(&expected, static_cast<std::uint32_t>(content.size()));
    expected += content;
    std::vector<unsigned char> received(expected.size() + 1);
    std::size_t got = read_some(pipe, received.data(), received.size());
    for (std::size_t i = 0; i < got && i < expected.size(); ++i) {
        if (received[i] != static_cast<unsigned char>(expected[i])) {
            std::printf("RECEIVER: byte %zu differs\n", i);
            return 1;
        }
    }
    if (got != expected.size()) {
        std::printf("RECEIVER: %zu bytes arrived, %zu expected\n", got, expected.size());
        return 1;
    }
    std::printf("RECEIVER: all %zu bytes as expected\n", got);
    return 0;
}

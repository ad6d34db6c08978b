// Starts a program with a command line exactly as given, for the Windows
// tests: a command line given to Wine from Linux arrives quoted by Wine's
// own rules, so the line is read from a file: its UTF-8 as UTF-16, where a
// surrogate's own three bytes (ED A0 80 to ED BF BF) stand for that half of
// a pair alone, which no UTF-8 may hold and a command line may.
//   launch PROGRAM LINE_FILE
// The program shares this process's standard handles; ends with its status.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) return 3;
    std::string line;
    if (FILE* f = std::fopen(argv[2], "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) line.append(buffer, n);
        std::fclose(f);
    } else {
        return 3;
    }
    std::wstring wide_line;
    for (std::size_t i = 0; i < line.size();) {
        auto tail_bits = [&](std::size_t at) { return at < line.size() ? static_cast<unsigned char>(line[at]) & 0x3Fu : 0u; };
        unsigned lead = static_cast<unsigned char>(line[i]);
        unsigned code;
        if (lead < 0x80) {
            code = lead, i += 1;
        } else if (lead < 0xE0) {
            code = (lead & 0x1Fu) << 6 | tail_bits(i + 1), i += 2;
        } else if (lead < 0xF0) {
            code = (lead & 0x0Fu) << 12 | tail_bits(i + 1) << 6 | tail_bits(i + 2), i += 3;
        } else {
            code = (lead & 0x07u) << 18 | tail_bits(i + 1) << 12 | tail_bits(i + 2) << 6 | tail_bits(i + 3), i += 4;
        }
        if (code >= 0x10000) {
            wide_line += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            wide_line += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            wide_line += static_cast<wchar_t>(code);
        }
    }
    std::wstring program(argv[1], argv[1] + std::strlen(argv[1]));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("LAUNCH: cannot start %s: %lu\n", argv[1], GetLastError());
        return 3;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 3;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}

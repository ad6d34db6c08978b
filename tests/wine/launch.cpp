// Starts a program with a command line exactly as given, for the Windows
// tests: a command line given to Wine from Linux arrives quoted by Wine's
// own rules, so the line is read from a file, byte for byte.
//   launch PROGRAM LINE_FILE
// The program shares this process's standard handles; ends with its status.
#include <windows.h>

#include <cstdio>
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
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("LAUNCH: cannot start %s: %lu\n", argv[1], GetLastError());
        return 3;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 3;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}

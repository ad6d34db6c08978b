// The DOS runtime's start-up: the program gets its words from the raw
// command line, split by the DOS C library's rules, and its own path as
// argv[0]. This host hands every program a command line that begins with the
// program's name (the server's session start puts it there too); that word
// is dropped first, by the host's rule for it (win_command_line.cpp).
#include "cmdline.h"
#include "win_host.h"

#include <windows.h>

#include <string>
#include <vector>

int dos_program_main(int argc, char* argv[]);

int main()
{
    // Its lines go out whole as they are printed: there is nothing to flush.
    win32::end_on_console_events(nullptr);
    const char* raw = GetCommandLineA();
    std::string name;  // the program's path comes from the host instead
    std::vector<std::string> words =
        platform::split_command_line(win32::after_program_name(raw != nullptr ? raw : "", &name), true);
    char self[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::vector<char*> argv;
    argv.push_back(self);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return dos_program_main(static_cast<int>(argv.size() - 1), argv.data());
}

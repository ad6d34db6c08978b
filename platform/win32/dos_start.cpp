// The DOS runtime's start-up. The words come from the raw command line, split
// by the DOS C library's rules, and argv[0] is the program's own path.
// The host's line begins with the program's name, which is dropped first
// (win_command_line.cpp). The line must reach UTF-8 exactly, or the program
// does not run (win_text.cpp).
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
    std::string line;
    if (!win32::take_command_line(&line)) return -1;
    std::string name;  // argv[0] comes from the host instead
    std::vector<std::string> words = platform::split_command_line(win32::after_program_name(line, &name), true);
    wchar_t wide_self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, wide_self, MAX_PATH);
    std::string self;
    win32::utf8_from_wide(wide_self, &self);  // empty if the host's path is odd
    std::vector<char*> argv;
    argv.push_back(self.data());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return dos_program_main(static_cast<int>(argv.size() - 1), argv.data());
}

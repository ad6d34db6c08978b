// The OS/2 runtime's start-up. The raw command line is split by the DOS
// runtime's rules (cmdline.h), not the toolchain's. Those differ: two quotes
// in a row inside quotes make one. argv[0] is the name as the line gives it.
// The line must reach UTF-8 exactly, or the program does not run.
#include "cmdline.h"
#include "win_host.h"

#include <string>
#include <vector>

int os2_program_main(int argc, char* argv[]);

int main()
{
    std::string line;
    if (!win32::take_command_line(&line)) return -1;
    std::string name;
    // No byte of a multi-byte UTF-8 character is a blank, tab, quote or
    // backslash. So splitting bytes splits characters the same way.
    std::vector<std::string> words = platform::split_command_line(win32::after_program_name(line, &name), false);
    std::vector<char*> argv;
    argv.push_back(name.data());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return os2_program_main(static_cast<int>(argv.size() - 1), argv.data());
}

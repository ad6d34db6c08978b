// The OS/2 runtime's start-up: the program gets its arguments from the raw
// command line, split by the same rules as the DOS runtime's (cmdline.h),
// not by the toolchain's own start-up, whose rules differ (it makes a quote
// of two in a row inside quotes); the program's name as the line gives it
// is argv[0], taken whole. The line is the host's UTF-16 one, as UTF-8
// (win_text.cpp): every character as typed, or the program does not run.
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
    // No byte of a character's UTF-8 form is a blank, a tab, a quote or a
    // backslash: the rules split the line as they would split its characters.
    std::vector<std::string> words = platform::split_command_line(win32::after_program_name(line, &name), false);
    std::vector<char*> argv;
    argv.push_back(name.data());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return os2_program_main(static_cast<int>(argv.size() - 1), argv.data());
}

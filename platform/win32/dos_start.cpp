// The DOS runtime's start-up: the program gets its words from the raw
// command line, split by the DOS C library's rules, and its own path as
// argv[0]. This host hands every program a command line that begins with the
// program's name (the server's session start puts it there too); that word
// is dropped first, by the host's rule for it.
#include "cmdline.h"
#include "win_host.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

int dos_program_main(int argc, char* argv[]);

namespace {

// The program's name ends at the closing quote when it starts with one, else
// at the first blank or tab; the blanks after it go with it.
std::string_view after_program_name(std::string_view line)
{
    std::size_t end;
    if (!line.empty() && line[0] == '"') {
        end = line.find('"', 1);
        end = end == std::string_view::npos ? line.size() : end + 1;
    } else {
        end = line.find_first_of(" \t");
        if (end == std::string_view::npos) end = line.size();
    }
    line.remove_prefix(end);
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    return line;
}

}  // namespace

int main()
{
    // Its lines go out whole as they are printed: there is nothing to flush.
    win32::end_on_console_events(nullptr);
    const char* raw = GetCommandLineA();
    std::vector<std::string> words = platform::split_command_line(after_program_name(raw != nullptr ? raw : ""), true);
    char self[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::vector<char*> argv;
    argv.push_back(self);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return dos_program_main(static_cast<int>(argv.size() - 1), argv.data());
}

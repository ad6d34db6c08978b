// The host's rule for the program's name at the head of its command line.
#include "win_host.h"

namespace win32 {

std::string_view after_program_name(std::string_view line, std::string* name)
{
    std::size_t end;
    if (!line.empty() && line[0] == '"') {
        end = line.find('"', 1);
        name->assign(line.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
        end = end == std::string_view::npos ? line.size() : end + 1;
    } else {
        end = line.find_first_of(" \t");
        if (end == std::string_view::npos) end = line.size();
        name->assign(line.substr(0, end));
    }
    line.remove_prefix(end);
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    return line;
}

}  // namespace win32

// A contender given as a command line: words split as a shell splits them
// (spaces between words, '...' and "..." quote), `|` between stages that the
// benchmark connects by pipes itself, and `{}` where the file's path goes.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Command {
    std::string text;                              // as given
    std::vector<std::vector<std::string>> stages;  // each stage's words; its first a program's path
};

// Parses `text`; each stage's program is looked up on PATH unless its name
// has a '/'. Empty `*error` on success, else one line saying what is wrong.
Command parse_command(const std::string& text, std::string* error);

// The stages with every `{}` in a word replaced by `file`.
std::vector<std::vector<std::string>> with_file(const Command& command, const std::string& file);

}  // namespace bench

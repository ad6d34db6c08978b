/*
 * Turns one line of text into pipeline stages that are ready to start. parse_command cuts the text
 * into words, opens a new stage at each bar, then replaces every stage's first word with the path
 * found for it. The result still holds its {} marks and can be used again, as with_file fills in a
 * path on a copy. Callers must look at *error first, since a failed parse returns whatever was
 * built so far.
 */
#include "command.h"

#include <unistd.h>

#include <cstdlib>

namespace bench {
namespace {

const std::string kFilePlace = "{}";

// Words, with a lone unquoted `|` as a word of its own (quoted: "|").
bool split_words(const std::string& text, std::vector<std::string>* words, std::vector<bool>* is_bar)
{
    std::string word;
    bool in_word = false, quoted = false;
    char quote = 0;
    auto end_word = [&] {
        if (!in_word) return;
        words->push_back(word);
        is_bar->push_back(!quoted && word == "|");
        word.clear();
        in_word = quoted = false;
    };
    for (char c : text) {
        if (quote != 0) {
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            // An opening quote begins a word by itself, so '' yields an empty argument rather than
            // nothing.
            in_word = quoted = true;
        } else if (c == ' ' || c == '\t') {
            end_word();
        } else if (c == '|') {
            // A bar ends the word before it without needing spaces: a|b gives a, | and b.
            end_word();
            words->push_back("|");
            is_bar->push_back(true);
        } else {
            word += c;
            in_word = true;
        }
    }
    end_word();
    return quote == 0;
}

std::string find_on_path(const std::string& name)
{
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // An empty entry means the current directory, and start may equal the size so that a trailing
    // colon counts: "/usr/bin:" tries /usr/bin, then ".".
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = colon > start ? dirs.substr(start, colon - start) : ".";
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = colon + 1;
    }
    return "";
}

}  // namespace

Command parse_command(const std::string& text, std::string* error)
{
    Command command;
    command.text = text;
    error->clear();
    std::vector<std::string> words;
    std::vector<bool> is_bar;
    if (!split_words(text, &words, &is_bar)) {
        *error = "a quote is not closed in: " + text;
        return command;
    }
    command.stages.emplace_back();
    bool has_file = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (is_bar[i]) {
            command.stages.emplace_back();
            continue;
        }
        has_file = has_file || words[i].find(kFilePlace) != std::string::npos;
        command.stages.back().push_back(words[i]);
    }
    for (std::vector<std::string>& stage : command.stages) {
        if (stage.empty()) {
            *error = "an empty stage (nothing before or after a |) in: " + text;
            return command;
        }
        std::string program = find_on_path(stage[0]);
        if (program.empty()) {
            *error = "no program " + stage[0] + " to run, in: " + text;
            return command;
        }
        stage[0] = program;
    }
    // Checked last, so an empty stage or an unknown program is reported before a missing {}.
    if (!has_file) *error = "no {} to mark the file's place in: " + text;
    return command;
}

std::vector<std::vector<std::string>> with_file(const Command& command, const std::string& file)
{
    std::vector<std::vector<std::string>> stages = command.stages;
    for (std::vector<std::string>& stage : stages) {
        for (std::string& word : stage) {
            // The search resumes behind the inserted path, or a path that itself holds {} would be
            // replaced without end: with /tmp/{}, if={} becomes if=/tmp/{} and the search goes on
            // from 10.
            for (std::size_t at = word.find(kFilePlace); at != std::string::npos;
                 at = word.find(kFilePlace, at + file.size()))
                word.replace(at, kFilePlace.size(), file);
        }
    }
    return stages;
}

}  // namespace bench

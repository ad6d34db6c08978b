/*
 * Walks the line once, building the current word from plain characters, quotes and runs of
 * backslashes, and stores it at an unquoted blank or at the line's end.
 */
#include "cmdline.h"

namespace platform {

std::vector<std::string> split_command_line(std::string_view line, bool stop_at_cr)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;

    std::size_t i = 0;
    auto at_end = [&](std::size_t pos) {
        return pos >= line.size() || line[pos] == '\0' || (stop_at_cr && line[pos] == '\r');
    };
    while (!at_end(i)) {
        char c = line[i];
        if ((c == ' ' || c == '\t') && !quoted) {
            // in_word, not the word's length, decides this, so "" yields an empty word while
            // repeated blanks yield none.
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++i;
        } else if (c == '"') {
            in_word = true;
            quoted = !quoted;
            ++i;
        } else if (c == '\\') {
            in_word = true;
            std::size_t run = 0;
            while (!at_end(i) && line[i] == '\\') {
                ++run;
                ++i;
            }
            // Three backslashes and a quote give one backslash and a literal quote; two give one
            // backslash, and the quote then toggles quoting.
            if (!at_end(i) && line[i] == '"') {
                word.append(run / 2, '\\');
                if (run % 2 == 1) {
                    word += '"';
                    ++i;
                }
                // With an even run the quote is left for the next turn, where it toggles.
            } else {
                word.append(run, '\\');
            }
        } else {
            in_word = true;
            word += c;
            ++i;
        }
    }
    // Stores the last word, even if its quote was never closed.
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace platform

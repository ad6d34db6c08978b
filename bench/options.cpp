/*
 * Turns the benchmark's command line into an Options, and words the usage text. parse_options
 * walks the arguments once, left to right, and stops at the first bad one with a line in *error.
 * Sizes go through parse_size and the other numbers straight to parse_whole, which parse_size uses
 * too, so they share one strict idea of a number. What depends on two options together is checked
 * after the walk.
 */
#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace bench {
namespace {

// Defined before kSizeForm, which is built from it; both errors and usage text then quote the same
// limit.
const std::string kLargest = std::to_string(kLargestSize >> 30) + "G";
const std::string kSizeForm = "a whole number of bytes from 1 to " + kLargest + ", K, M or G after it";

// Stricter than strtoull, which would skip leading spaces and take a sign, turning "-1" into a
// huge number.
bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A whole number of digits alone (no sign, no space) that fits `largest`.
bool parse_whole(const std::string& text, unsigned long long largest, unsigned long long* value)
{
    if (!all_digits(text)) return false;
    // strtoull sets errno on overflow but does not clear it on success. Its overflow result,
    // ULLONG_MAX, would pass the comparison when that is the limit.
    errno = 0;
    *value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && *value <= largest;
}

// "1K", "64k", "16M", "1G" or bytes; empty `*error` when it is a size.
unsigned long long parse_size(const std::string& text, std::string* error)
{
    // Returns 0 for failure, which is free for that because a size of 0 is refused. "64k" gives
    // digits "64" and shift 10, so 65536.
    std::string digits = text;
    int shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'K': case 'k': shift = 10; break;
        case 'M': case 'm': shift = 20; break;
        case 'G': case 'g': shift = 30; break;
        default: break;
        }
        // Takes one suffix only: "1KK" leaves "1K" and "K" leaves nothing, and both then fail as
        // not all digits.
        if (shift != 0) digits.pop_back();
    }
    unsigned long long value = 0;
    // A number too long for the type fails parse_whole here and falls through, so that it is
    // reported as too large, not as malformed.
    if (!all_digits(digits) || (parse_whole(digits, ULLONG_MAX, &value) && value == 0)) {
        *error = "--sizes: \"" + text + "\" is not a size (" + kSizeForm + ")";
        return 0;
    }
    // Comparing before the shift, with the limit shifted down, keeps value << shift from
    // overflowing or passing the largest size.
    if (!parse_whole(digits, kLargestSize >> shift, &value)) {
        *error = "--sizes: \"" + text + "\" is larger than the largest size, " + kLargest;
        return 0;
    }
    return value << shift;
}

}  // namespace

// A repeated option replaces its earlier value, except --contender, which adds one each time. On
// failure *o keeps what was already set. --help does not end the walk, so a bad argument after it
// is still an error.
bool parse_options(const std::vector<std::string>& args, Options* o, std::string* error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            o->help = true;
            continue;
        }
        if (arg == "--cold") {
            o->cold = true;
            continue;
        }
        if (arg == "--keep") {
            o->keep = true;
            continue;
        }
        if (arg == "--contender") {
            if (i + 2 >= args.size()) {
                *error = "--contender needs a name and a command";
                return false;
            }
            // Both words are taken as they come, even if they begin with dashes.
            o->contenders.push_back({args[i + 1], args[i + 2]});
            i += 2;
            continue;
        }
        // Unknown names are refused before a value is looked for, which also lets the last branch
        // below stand for --out alone.
        if (arg != "--rounds" && arg != "--sizes" && arg != "--seed" && arg != "--dir" && arg != "--out") {
            *error = "no option " + arg;
            return false;
        }
        if (i + 1 >= args.size()) {
            *error = arg + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        unsigned long long number = 0;
        if (arg == "--rounds") {
            if (!parse_whole(value, INT_MAX, &number) || number == 0) {
                *error = "--rounds: \"" + value + "\" is not a whole number of rounds from 1 to " + std::to_string(INT_MAX);
                return false;
            }
            o->rounds = static_cast<int>(number);
        } else if (arg == "--sizes") {
            // The list given replaces whatever sizes were there and does not add to them.
            o->sizes.clear();
            // Runs while start <= size, so the empty piece after a trailing comma, or an empty
            // value, reaches parse_size and is refused. "1K,64K" yields pieces at 0 and 3, then
            // start is 7 and the loop ends.
            for (std::size_t start = 0; start <= value.size();) {
                std::size_t comma = value.find(',', start);
                if (comma == std::string::npos) comma = value.size();
                unsigned long long size = parse_size(value.substr(start, comma - start), error);
                if (size == 0) return false;
                o->sizes.push_back(size);
                start = comma + 1;
            }
        } else if (arg == "--seed") {
            if (!parse_whole(value, ULLONG_MAX, &number)) {
                *error = "--seed: \"" + value + "\" is not a whole number from 0 to " + std::to_string(ULLONG_MAX);
                return false;
            }
            o->seed = number;
            // 0 is a valid seed, so the number alone could not tell whether one was given.
            o->seed_given = true;
        } else if (arg == "--dir") {
            if (value.empty()) {
                *error = "--dir needs a directory";
                return false;
            }
            o->dir = value;
        } else {
            if (value.empty()) {
                *error = "--out needs a directory";
                return false;
            }
            o->out = value;
        }
    }
    // After the loop, so that --keep and --dir may come in either order.
    if (o->keep && o->dir.empty()) {
        *error = "--keep needs a --dir to keep the files in: without one each run has a new scratch directory";
        return false;
    }
    return true;
}

std::string usage(const std::string& program)
{
    return "usage: " + program +
           " [--rounds N] [--sizes 1K,64K,1M,4M,16M,256M,1G] [--seed N] [--cold]\n"
           "       [--contender NAME COMMAND]... [--dir SCRATCH] [--keep] [--out RESULTS]\n"
           "  --sizes: each " + kSizeForm + "\n"
           "  --dir: a directory of your own that nobody else can write into (default: a new one under $TMPDIR\n"
           "         or /tmp, removed at the end); --keep keeps the files there and uses them again\n"
           "  COMMAND: words, and | between programs to connect, with {} where the file's path goes,\n"
           "  e.g. --contender cat 'cat {}'\n";
}

}  // namespace bench

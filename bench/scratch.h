// The files the benchmark moves, in a scratch directory that nobody else
// can write into: a new one for each run, or one the user names that is the
// user's own. Every file is made new there (never through a link, never over
// a file that was there), and what the run made is removed at its end, on
// an ending signal too (see interruption.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace bench {

class Scratch {
public:
    // A new private directory under TMPDIR (else /tmp) when `dir` is empty;
    // else `dir`, made when it is not there, and refused when it is a link,
    // another user's, or others can write into it. `keep`: the files stay at
    // the end, and a file of the right size from a kept run is used again.
    // Null with one line in *error when there is none to use.
    static std::unique_ptr<Scratch> open(const std::string& dir, bool keep, std::string* error);
    // Removes what this run made: every file unless kept (a file cut short
    // always), and the directory when this made it and keeps nothing.
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& dir() const { return dir_; }

    // The path of a file of `size` random bytes made here (or, when kept,
    // found from a kept run: a regular file of the user's own), read through
    // so that it is in the page cache; empty with one line in *error.
    std::string file_of_size(unsigned long long size, std::string* error);

    // A path for something a contender makes here (a socket), removed at the end.
    std::string path_for(const std::string& name);

    // True when the directory's file system keeps files in memory, where no
    // file can be dropped from the page cache.
    bool in_memory() const;

private:
    struct Made {
        std::string name;
        bool whole = false;  // a file written to its end, which --keep keeps
    };

    Scratch(std::string dir, int fd, bool made_dir, bool keep);
    // Made with O_EXCL: the name was free, so the file is this run's.
    int make_file(const std::string& name);
    int find_kept(const std::string& name, unsigned long long size, std::string* error) const;
    void remove_made();

    std::string dir_;
    int fd_;
    bool made_dir_;
    bool keep_;
    std::vector<Made> made_;
};

// Writes back and drops `path` from the page cache (fsync, then
// posix_fadvise DONTNEED over the whole file). Returns the share of its pages
// still cached afterwards (0 to 1), or a negative value when that fails.
double drop_from_page_cache(const std::string& path);

}  // namespace bench

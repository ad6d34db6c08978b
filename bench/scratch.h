// The files the benchmark moves: made in a scratch directory, kept in or
// dropped from the page cache, removed at the end.
#pragma once

#include <string>
#include <vector>

namespace bench {

class Scratch {
public:
    // Uses `dir`, making it when it is not there.
    explicit Scratch(std::string dir);
    // Removes every file made here, and the directory when this made it; not
    // when kept.
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    void keep() { keep_ = true; }
    const std::string& dir() const { return dir_; }

    // The path of a file of `size` random bytes, made once (or found from a
    // kept run) and read through so that it is in the page cache; empty when
    // it cannot be made.
    std::string file_of_size(unsigned long long size);

    // A path for something a contender makes here (a socket), removed at the end.
    std::string path_for(const std::string& name);

    // True when the directory's file system keeps files in memory, where no
    // file can be dropped from the page cache.
    bool in_memory() const;

private:
    std::string dir_;
    bool made_dir_ = false;
    bool keep_ = false;
    std::vector<std::string> paths_;
};

// Writes back and drops `path` from the page cache (fsync, then
// posix_fadvise DONTNEED over the whole file). Returns the share of its pages
// still cached afterwards (0 to 1), or a negative value when that fails.
double drop_from_page_cache(const std::string& path);

}  // namespace bench

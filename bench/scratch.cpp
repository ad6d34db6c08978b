/*
 * Makes the benchmark's input files in one directory, warms or drops their cached pages, and
 * cleans up at the end. Paths handed out by path_for are recorded, and the destructor works from
 * that record, so file_of_size takes its paths from there too. drop_from_page_cache stands apart
 * from the class and works on any path.
 */
#include "scratch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>

namespace bench {
namespace {

// Compared with the file system type that statfs reports.
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458f6;

bool write_random_file(const std::string& path, unsigned long long size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // Seeding with the size makes the contents repeatable: the same size gives the same bytes in
    // each run.
    std::mt19937_64 random(size);
    std::vector<std::uint64_t> chunk(1 << 17);
    bool ok = true;
    for (unsigned long long left = size; left > 0 && ok;) {
        for (auto& word : chunk) word = random();
        // The chunk holds 1 MiB; the last write takes only what is left, so a one-byte file gets
        // one byte.
        std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(left, chunk.size() * 8));
        ok = std::fwrite(chunk.data(), 1, n, f) == n;
        left -= n;
    }
    // fclose comes first so that the file is closed even after a failed write; its result counts
    // because buffered data may fail only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// mkdir fails when the directory already exists, which leaves made_dir_ false and the directory in
// place at the end.
Scratch::Scratch(std::string dir) : dir_(std::move(dir)) { made_dir_ = mkdir(dir_.c_str(), 0700) == 0; }

Scratch::~Scratch()
{
    if (keep_) return;
    // The files go first, because rmdir removes only an empty directory.
    for (const std::string& path : paths_) unlink(path.c_str());
    if (made_dir_) rmdir(dir_.c_str());
}

std::string Scratch::path_for(const std::string& name)
{
    std::string path = dir_ + "/" + name;
    // Recorded once, even before anything exists there.
    if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) paths_.push_back(path);
    return path;
}

std::string Scratch::file_of_size(unsigned long long size)
{
    std::string path = path_for("file_" + std::to_string(size) + ".bin");
    struct stat st {};
    // A file of the right size is reused without checking its contents; any other size is written
    // anew.
    if (stat(path.c_str(), &st) != 0 || static_cast<unsigned long long>(st.st_size) != size) {
        if (!write_random_file(path, size)) return "";
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::vector<char> buffer(1 << 20);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
    return path;
}

bool Scratch::in_memory() const
{
    struct statfs fs {};
    if (statfs(dir_.c_str(), &fs) != 0) return false;
    long type = static_cast<long>(fs.f_type);
    return type == kTmpfsMagic || type == kRamfsMagic;
}

double drop_from_page_cache(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Dirty pages are not dropped: write them back first.
    bool ok = fsync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    struct stat st {};
    double cached = -1;
    if (ok && fstat(fd, &st) == 0 && st.st_size > 0) {
        std::size_t length = static_cast<std::size_t>(st.st_size);
        void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            long page = sysconf(_SC_PAGESIZE);
            // Rounds up to whole pages, as mincore fills one byte per page: 4097 bytes with
            // 4096-byte pages need two.
            std::vector<unsigned char> resident((length + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page));
            if (mincore(map, length, resident.data()) == 0) {
                auto in_cache = std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
                cached = static_cast<double>(in_cache) / static_cast<double>(resident.size());
            }
            munmap(map, length);
        }
    }
    close(fd);
    return cached;
}

}  // namespace bench

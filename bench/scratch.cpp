/*
 * Keeps the benchmark's input files in one directory, held open as a descriptor so that files are
 * created, looked up and removed relative to it even if its path changes meaning. Each name goes
 * into a list as it is created or handed out, and the clean-up walks that list, from the
 * destructor or from the action registered for an ending signal. Both paths share the list, so
 * changes to it are made while endings are held off. Files are read through once ready, and a
 * separate function evicts a file and measures what stayed cached.
 */
#include "scratch.h"

#include "interruption.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace bench {
namespace {

constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458f6;

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits: a
// directory's 040775 prints as 0775.
std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a directory that is there may not hold the scratch files; empty when it may.
std::string unfit_directory(const struct stat& st)
{
    if (!S_ISDIR(st.st_mode)) return "is not a directory";
    if (st.st_uid != geteuid()) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "can be written by others (mode " + octal(st.st_mode) + ")";
    return "";
}

// The size is the seed, so a given size yields the same bytes in each run, and a kept file matches
// a new one. Words are drawn a whole chunk of 1 MiB at a time and the last chunk is cut: for size
// 1, 131072 words are drawn and one byte is written.
bool write_random(int fd, unsigned long long size)
{
    std::mt19937_64 random(size);
    std::vector<std::uint64_t> chunk(1 << 17);
    for (unsigned long long left = size; left > 0;) {
        for (auto& word : chunk) word = random();
        const char* bytes = reinterpret_cast<const char*>(chunk.data());
        std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(left, chunk.size() * 8));
        for (std::size_t done = 0; done < n;) {
            ssize_t wrote = write(fd, bytes + done, n - done);
            if (wrote < 0 && errno == EINTR) continue;
            // A write of zero bytes counts as failure; going round again could loop forever.
            if (wrote <= 0) return false;
            done += static_cast<std::size_t>(wrote);
        }
        left -= n;
    }
    return true;
}

// Reads at explicit offsets, because a descriptor that has just written the file stands at its
// end, where a plain read would return nothing. It stops at the end or at an error without telling
// which.
void read_through(int fd)
{
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
        if (n <= 0) return;
        at += n;
    }
}

}  // namespace

std::unique_ptr<Scratch> Scratch::open(const std::string& wanted, bool keep, std::string* error)
{
    // An ending that comes while the directory is made waits until it can be removed.
    const auto not_now = hold_off_ending();
    std::string dir = wanted;
    bool made = false;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/npipe-bench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            *error = "cannot make a scratch directory " + pattern + ": " + std::strerror(errno);
            return nullptr;
        }
        dir = pattern;
        made = true;
    } else {
        // "link/" would follow the link.
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        struct stat st {};
        // lstat looks at the name itself, so a link is seen as a link and refused below. Only a
        // missing name leads to mkdir, and its parent must exist.
        if (lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
            made = mkdir(dir.c_str(), 0700) == 0;
            if (!made) {
                *error = "cannot make --dir " + dir + ": " + std::strerror(errno);
                return nullptr;
            }
        } else if (S_ISLNK(st.st_mode)) {
            *error = "--dir " + dir + " is a symbolic link: name the directory itself";
            return nullptr;
        } else if (!S_ISDIR(st.st_mode)) {
            *error = "--dir " + dir + " is not a directory";
            return nullptr;
        }
    }
    // Checked as opened, and used through the descriptor from then on.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        *error = "cannot open --dir " + dir + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        // rmdir removes only an empty directory, and only one made by this call is tried.
        if (made) rmdir(dir.c_str());
        return nullptr;
    }
    // One made here that is not fit was put in its place by someone else: left alone.
    const std::string unfit = unfit_directory(st);
    if (!unfit.empty()) {
        *error = "--dir " + dir + " " + unfit + ": the benchmark's files go only where nobody else can write";
        close(fd);
        return nullptr;
    }
    std::unique_ptr<Scratch> scratch(new Scratch(dir, fd, made, keep));
    Scratch* self = scratch.get();
    // The action holds a plain pointer to the object, so the destructor has to withdraw it before
    // the object goes.
    undo_on_ending([self] { self->remove_made(); });
    return scratch;
}

Scratch::Scratch(std::string dir, int fd, bool made_dir, bool keep)
    : dir_(std::move(dir)), fd_(fd), made_dir_(made_dir), keep_(keep)
{
}

// Endings are held off first, so none can fall between withdrawing the action and finishing the
// removal. The descriptor closes last because the removal works through it.
Scratch::~Scratch()
{
    const auto not_now = hold_off_ending();
    undo_on_ending(nullptr);
    remove_made();
    close(fd_);
}

// Keeps a file only when keeping was asked for and it was written to its end; one kept file also
// keeps the directory. Errors from unlinkat are ignored, since a listed path may never have been
// created. Clearing the list and the flag makes a second call do nothing.
void Scratch::remove_made()
{
    bool kept_any = false;
    for (const Made& m : made_) {
        if (keep_ && m.whole) kept_any = true;
        else unlinkat(fd_, m.name.c_str(), 0);
    }
    made_.clear();
    if (made_dir_ && !kept_any) rmdir(dir_.c_str());
    made_dir_ = false;
}

int Scratch::make_file(const std::string& name)
{
    const auto not_now = hold_off_ending();
    int fd = openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Listed only after O_EXCL succeeded, so a file that was there before is never removed by the
    // clean-up. It starts as not whole, and is removed even with keep if the run ends during the
    // write.
    if (fd >= 0) made_.push_back({name, false});
    return fd;
}

// Has three outcomes: a descriptor the caller must close, -1 with *error untouched when the name
// is free, or -1 with a message when something unusable stands there. A kept file is not added to
// the list, so the clean-up leaves it alone.
int Scratch::find_kept(const std::string& name, unsigned long long size, std::string* error) const
{
    const std::string path = dir_ + "/" + name;
    // Not blocking on a FIFO, never through a link.
    int fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return -1;
    struct stat st {};
    if (fd < 0 && errno == ELOOP) {
        *error = path + " is a symbolic link, not a kept file";
    } else if (fd < 0 || fstat(fd, &st) != 0) {
        *error = path + " is there but cannot be read: " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *error = path + " is there and is not a regular file";
    } else if (st.st_uid != geteuid()) {
        *error = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    } else if (static_cast<unsigned long long>(st.st_size) != size) {
        *error = path + " is there with " + std::to_string(st.st_size) + " bytes, not " + std::to_string(size);
    } else {
        return fd;
    }
    if (fd >= 0) close(fd);
    *error += ": remove it or name another --dir";
    return -1;
}

std::string Scratch::file_of_size(unsigned long long size, std::string* error)
{
    const std::string name = "file_" + std::to_string(size) + ".bin";
    const std::string path = dir_ + "/" + name;
    auto made_whole = [&name](const Made& m) { return m.name == name && m.whole; };
    if (std::any_of(made_.begin(), made_.end(), made_whole)) {
        // Made earlier in this run (the one-byte file, a size given twice).
        int fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            return "";
        }
        // Its pages may have been dropped since it was made, so it is read in again.
        read_through(fd);
        close(fd);
        return path;
    }
    int fd = keep_ ? find_kept(name, size, error) : -1;
    // An empty *error is what tells a free name from an unusable file, so the caller must pass it
    // in empty.
    if (fd < 0 && !error->empty()) return "";
    if (fd < 0) {
        fd = make_file(name);
        if (fd < 0 && errno == EEXIST) {
            *error = path + " is there already: the benchmark makes its files anew (--keep uses a kept one)";
            return "";
        }
        if (fd < 0) {
            *error = "cannot make " + path + ": " + std::strerror(errno);
            return "";
        }
        if (!write_random(fd, size)) {
            *error = "cannot write " + std::to_string(size) + " bytes to " + path + ": " + std::strerror(errno);
            close(fd);
            return "";
        }
        const auto not_now = hold_off_ending();
        // The last entry is this file, since make_file has just appended it and nothing was added
        // during the write.
        made_.back().whole = true;
    }
    read_through(fd);
    close(fd);
    return path;
}

// Creates nothing and only lists the name, once however often it is asked for. As it is never
// marked whole, whatever appears there is removed even with keep.
std::string Scratch::path_for(const std::string& name)
{
    const auto not_now = hold_off_ending();
    auto same = [&name](const Made& m) { return m.name == name; };
    if (std::find_if(made_.begin(), made_.end(), same) == made_.end()) made_.push_back({name, false});
    return dir_ + "/" + name;
}

bool Scratch::in_memory() const
{
    struct statfs fs {};
    if (fstatfs(fd_, &fs) != 0) return false;
    long type = static_cast<long>(fs.f_type);
    return type == kTmpfsMagic || type == kRamfsMagic;
}

// Eviction is only advice to the kernel, so the result is measured: the file is mapped without
// touching its pages, and mincore reports which are resident. An empty file gives -1, as there is
// nothing to map and no share to compute.
double drop_from_page_cache(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
            // One byte per page, rounded up: with 4096-byte pages, 4097 bytes need (4097 + 4095) /
            // 4096 = 2 entries. If one of them is still resident, the result is 0.5.
            std::vector<unsigned char> resident((length + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page));
            if (mincore(map, length, resident.data()) == 0) {
                // Only the lowest bit of each entry tells whether the page is resident.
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

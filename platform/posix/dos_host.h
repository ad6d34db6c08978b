// What the DOS library needs of this host, declared without the host's
// headers, whose macros would clash with the DOS names of dos.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos::host {

struct FileOpen {
    bool read = false;
    bool write = false;
    bool create = false;
    bool truncate = false;
    bool exclusive = false;
    bool append = false;
    bool read_only_when_created = false;
};

// Opens a file; returns 0 or an errno value. The handle is never 0, so a
// caller that takes 0 or less as failure cannot mistake it.
int open_file(const char* path, const FileOpen& how, int* handle);

// Moves a descriptor above 0 (standard input may be closed); 0 or an errno.
int keep_above_zero(int* handle);

std::uint64_t monotonic_ms();

}  // namespace dos::host

// A thread of the layer's own that reads a file ahead into a few buffers
// while the program's thread hands out what it read before, so that the
// kernel's copy out of the page cache runs beside the program instead of
// between its reads. Used by the read-ahead (file_readahead.h) for a file
// read on, where at least three CPUs are allowed (the program's thread, this
// one and the process the data goes to).
//
// The thread reads with the file's own position, as the program's reads
// would; it owns the descriptor's position while it runs, and stop() gives
// it back with what was read ahead and not taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace os2::readahead {

class Filler {
public:
    static constexpr int kSlots = 4;

    // A filler reading `fd` in parts of `part_bytes`, its thread running;
    // nullptr where a thread or the memory for it cannot be had. Its owner
    // stops it (stop()) before the process ends.
    static Filler* start(int fd, std::size_t part_bytes);

    // The next part the thread read, waiting for it: its bytes and count,
    // and the error its read ended with (0 if none). A part shorter than
    // part_bytes, or one with an error, is the thread's last. After stop(),
    // the parts it read, then none (bytes nullptr): the file itself is then
    // where the program's reads go on.
    struct Part {
        const unsigned char* bytes;
        std::size_t count;
        int err;
    };
    Part next();
    // The part next() gave is used up: its buffer goes back to the thread.
    void done_with_part();

    // Ends the thread, after its current read, and waits for it. Returns how
    // many bytes it read that next() has not yet given out: the file's
    // position is that far ahead of what was taken.
    std::size_t stop();
    ~Filler();  // only once stopped

private:
    Filler() = default;
    static void* run(void* self);
    void fill();

    int fd_ = -1;
    std::size_t part_bytes_ = 0;
    unsigned char* buffers_[kSlots] = {};
    std::size_t counts_[kSlots] = {};
    int errs_[kSlots] = {};
    unsigned long thread_ = 0;
    std::atomic<std::uint32_t> filled_{0};  // parts read in all (the thread's)
    std::atomic<std::uint32_t> taken_{0};   // parts given back in all (the program's)
    std::atomic<std::uint32_t> stopping_{0};
    std::atomic<std::uint32_t> program_waits_{0};
    std::atomic<std::uint32_t> thread_waits_{0};
    std::uint32_t given_ = 0;  // parts next() gave out (the program's)
    bool running_ = false;
    bool last_given_ = false;  // next() gave out the thread's last part
};

}  // namespace os2::readahead

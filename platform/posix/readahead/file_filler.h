// A thread of the layer's own that reads a file ahead into a few buffers
// while the program's thread hands out what it read before.
//
// What must hold:
// - The thread alone fills a slot and then counts it in `filled_`.
//   The program alone empties a slot and then counts it in `taken_`.
// - A slot is the thread's while filled_ - taken_ < kSlots says it is free.
//   It is the program's from its count in `filled_` until its count in `taken_`.
// - The thread owns the file's position while it runs. stop() ends and joins
//   it, and says how far ahead of the program the position is.
// - Every thread started is stopped and joined before the process ends.
//
// Why: the kernel's copy out of the page cache then runs beside the
// program's copy into the pipe, not between its reads. The read-ahead
// (file_readahead.h) uses it for a large file where three CPUs are allowed:
// the program's thread, this one and the process the data goes to.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::posix::readahead {

class Filler {
public:
    static constexpr int kSlots = 4;

    // Starts the thread. nullptr where a thread or its memory cannot be had.
    // The owner calls stop() before the process ends.
    static Filler* start(int fd, std::size_t part_bytes);

    // The next part the thread read, waiting for it. A short part, or one with
    // an error, is the thread's last. After stop() come the parts it read,
    // then none (bytes nullptr), and the program reads the file itself.
    struct Part {
        const unsigned char* bytes;
        std::size_t count;
        int err;
    };
    Part next();
    // The part next() gave is used up: its buffer goes back to the thread.
    void done_with_part();

    // Ends the thread after its current read, and waits for it. Returns the
    // bytes read that next() has not given out: the file's position is that
    // far ahead of what was taken.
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

}  // namespace platform::posix::readahead

/*
 * Runs a ring of four buffers between one reading thread and the program. start() makes the
 * buffers and the thread, fill() reads parts in file order and publishes each by raising a
 * counter, and next() and done_with_part() hand them out and give them back. Each side sleeps on
 * the other's counter and raises a flag first, so the other makes a wake call only when it is
 * needed.
 */
#include "file_filler.h"

#include "cpu_relax.h"
#include "futex.h"
#include "plain_io.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <new>

namespace platform::posix::readahead {
namespace {

// The thread needs little: a read and a few counters.
constexpr std::size_t kStackBytes = 64 * 1024;
// How long the program's thread looks for the next part before it sleeps:
// about what one part takes to read from the page cache.
constexpr int kSpins = 4000;

using platform::posix::cpu_relax;
constexpr auto kThisProcess = platform::posix::FutexScope::kThisProcess;

void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected)
{
    platform::posix::futex_wait(word, expected, 0, kThisProcess);
}

void futex_wake(std::atomic<std::uint32_t>* word) { platform::posix::futex_wake(word, kThisProcess); }

}  // namespace

Filler* Filler::start(int fd, std::size_t part_bytes)
{
    auto* f = new (std::nothrow) Filler;
    if (f == nullptr) return nullptr;
    f->fd_ = fd;
    f->part_bytes_ = part_bytes;
    for (unsigned char*& b : f->buffers_) {
        b = new (std::nothrow) unsigned char[part_bytes];
        if (b == nullptr) {
            // Buffers not yet made are still null, which delete[] accepts.
            delete f;
            return nullptr;
        }
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete f;
        return nullptr;
    }
    pthread_attr_setstacksize(&attributes, kStackBytes);
    // Every signal stays with the program's thread, whose handlers expect it.
    sigset_t all, previous;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so blocking around pthread_create() is enough.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    int err = pthread_create(&thread, &attributes, run, f);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (err != 0) {
        delete f;
        return nullptr;
    }
    f->thread_ = thread;
    f->running_ = true;
    return f;
}

Filler::~Filler()
{
    for (unsigned char* b : buffers_) delete[] b;
}

void* Filler::run(void* self)
{
    static_cast<Filler*>(self)->fill();
    return nullptr;
}

void Filler::fill()
{
    for (;;) {
        const std::uint32_t filled = filled_.load(std::memory_order_relaxed);
        for (;;) {
            if (stopping_.load(std::memory_order_acquire) != 0) return;
            const std::uint32_t taken = taken_.load(std::memory_order_acquire);
            // With 6 filled and 3 taken, 3 slots are in use and the read goes on; with 2 taken all
            // 4 are, and it waits. Unsigned subtraction keeps this right when the counters wrap.
            if (filled - taken < kSlots) break;
            // Say that it sleeps, then look once more, as the program does.
            thread_waits_.store(1, std::memory_order_seq_cst);
            if (taken_.load(std::memory_order_seq_cst) == taken && stopping_.load(std::memory_order_seq_cst) == 0)
                futex_wait(&taken_, taken);
            thread_waits_.store(0, std::memory_order_relaxed);
        }
        const int slot = static_cast<int>(filled % kSlots);
        std::size_t n = 0;
        const int err = platform::posix::read_full(fd_, buffers_[slot], part_bytes_, &n);
        counts_[slot] = n;
        errs_[slot] = err;
        // The count and error must be stored before this, since next() reads them as soon as it
        // sees the new value.
        filled_.store(filled + 1, std::memory_order_seq_cst);
        if (program_waits_.load(std::memory_order_seq_cst) != 0) futex_wake(&filled_);
        if (err != 0 || n < part_bytes_) return;
    }
}

Filler::Part Filler::next()
{
    for (int spins = 0;; ++spins) {
        const std::uint32_t filled = filled_.load(std::memory_order_acquire);
        if (given_ != filled) {
            // Only given_ moves here. The buffer cannot be refilled under the caller, because
            // taken_ stays put until done_with_part().
            const int slot = static_cast<int>(given_++ % kSlots);
            if (errs_[slot] != 0 || counts_[slot] < part_bytes_) last_given_ = true;
            return {buffers_[slot], counts_[slot], errs_[slot]};
        }
        if (!running_ || last_given_) return {nullptr, 0, 0};
        if (spins < kSpins) {
            platform::posix::cpu_relax();
            continue;
        }
        // The flag goes up before the counter is read again, while fill() raises the counter
        // before it reads the flag. So at least one side sees the other, and a counter that moves
        // later still makes the futex wait return at once.
        program_waits_.store(1, std::memory_order_seq_cst);
        if (filled_.load(std::memory_order_seq_cst) == filled) futex_wait(&filled_, filled);
        program_waits_.store(0, std::memory_order_relaxed);
    }
}

void Filler::done_with_part()
{
    taken_.fetch_add(1, std::memory_order_seq_cst);
    if (thread_waits_.load(std::memory_order_seq_cst) != 0) futex_wake(&taken_);
}

std::size_t Filler::stop()
{
    if (running_) {
        stopping_.store(1, std::memory_order_seq_cst);
        futex_wake(&taken_);
        pthread_join(static_cast<pthread_t>(thread_), nullptr);
        running_ = false;
    }
    std::size_t ahead = 0;
    // With given_ at 5 and filled_ at 7, this adds the counts of slots 1 and 2.
    for (std::uint32_t i = given_; i != filled_.load(std::memory_order_acquire); ++i) ahead += counts_[i % kSlots];
    return ahead;
}

}  // namespace platform::posix::readahead

// Work on a thread of its own, waited for up to a deadline: a wait in the
// code under test that never ends fails the test instead of hanging it.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testing_support {

// Runs `work` on a thread and waits up to `limit` for it. Past that,
// `unblock` runs (it must end the thread's wait, say by shutting a socket
// down) and the thread is joined. True when `work` finished in time.
template <typename Work, typename Unblock>
bool finishes_within(std::chrono::milliseconds limit, Work work, Unblock unblock)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        work();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    bool in_time;
    {
        std::unique_lock<std::mutex> lock(m);
        in_time = cv.wait_for(lock, limit, [&] { return done; });
    }
    if (!in_time) unblock();
    t.join();
    return in_time;
}

// The first `count` CPUs of those this thread may use; false when it may use fewer.
inline bool first_cpus(int count, cpu_set_t* set)
{
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof(all), &all) != 0 || CPU_COUNT(&all) < count) return false;
    CPU_ZERO(set);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < count; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, set), ++n;
    return true;
}

// Holds the calling thread to `set`; as it was when this goes.
class HeldToCpus {
public:
    explicit HeldToCpus(const cpu_set_t& set)
    {
        held_ = pthread_getaffinity_np(pthread_self(), sizeof(before_), &before_) == 0 &&
                pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
    }
    ~HeldToCpus()
    {
        if (held_) pthread_setaffinity_np(pthread_self(), sizeof(before_), &before_);
    }
    HeldToCpus(const HeldToCpus&) = delete;
    HeldToCpus& operator=(const HeldToCpus&) = delete;
    bool held() const { return held_; }

private:
    cpu_set_t before_;
    bool held_ = false;
};

}  // namespace testing_support

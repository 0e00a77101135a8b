// A reusable meeting point for a fixed number of threads. Each round
// releases every thread once all of them have arrived.
//
// The tests use this rather than std::barrier: the std::barrier of the
// mingw-w64 libstdc++ waits through its atomic-wait fallback, which can miss
// a wake-up and hang under Wine; a mutex and a condition variable cannot.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

class Rendezvous {
public:
    explicit Rendezvous(std::size_t parties) : parties_(parties) {}
    Rendezvous(const Rendezvous &) = delete;
    Rendezvous &operator=(const Rendezvous &) = delete;

    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        const unsigned long long round = round_;
        if (++arrived_ == parties_) {
            arrived_ = 0;
            round_++;
            lock.unlock();
            all_arrived_.notify_all();
            return;
        }
        all_arrived_.wait(lock, [&] { return round_ != round; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_arrived_;
    const std::size_t parties_;
    std::size_t arrived_ = 0;
    unsigned long long round_ = 0;
};

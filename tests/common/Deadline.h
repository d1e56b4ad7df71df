// Fails the test and ends the process when a scope has not been left within its bound: a
// deadlock (a thread that waits for ever, or spins with a lock held) cannot be waited out any
// other way, and ending at once tells of it sooner than the test runner's timeout.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kdr740::testing {

class Deadline {
public:
    static constexpr std::chrono::seconds kBound{10};

    // `state`, when given, says how far things got; it runs on the deadline's own thread.
    explicit Deadline(const char *what, std::function<std::string()> state = {},
                      std::chrono::milliseconds bound = kBound)
        : thread_([this, what, state = std::move(state), bound] {
              std::unique_lock lock(mutex_);
              if (left_.wait_for(lock, bound, [this] { return done_; }))
                  return;
              ADD_FAILURE() << what << " has not returned within " << bound.count() << " ms"
                            << (state ? "; " + state() : std::string());
              std::fflush(stdout);
              std::abort();
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        left_.notify_all();
        thread_.join();
    }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

private:
    std::mutex mutex_;
    std::condition_variable left_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace kdr740::testing

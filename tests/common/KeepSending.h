// A board that keeps sending a block from a thread of its own, as a streaming board does. It
// stops by itself after `blocks` blocks or `giveUpAfter`, so a test whose stop never comes
// fails instead of hanging.
#pragma once

#include "virtual/VirtualBoards.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

class KeepSending {
public:
    KeepSending(kdr740::device::VirtualBoard &board, std::vector<std::uint8_t> block,
                std::chrono::milliseconds interval, long blocks,
                std::chrono::seconds giveUpAfter = std::chrono::seconds(10))
        : thread_([this, &board, block = std::move(block), interval, blocks, giveUpAfter] {
              const auto end = std::chrono::steady_clock::now() + giveUpAfter;
              for (long i = 0; sending_ && i < blocks && std::chrono::steady_clock::now() < end;
                   ++i) {
                  board.send(block);
                  std::this_thread::sleep_for(interval);
              }
          }) {}
    ~KeepSending() { stop(); }
    KeepSending(const KeepSending &) = delete;
    KeepSending &operator=(const KeepSending &) = delete;

    void stop() {
        sending_ = false;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> sending_{true};
    std::thread thread_;
};

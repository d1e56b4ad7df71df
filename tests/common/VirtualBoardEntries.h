// Virtual boards for a test from entries written as KDR740_VIRTUAL_DEVICES takes them.
#pragma once

#include "virtual/VirtualBoards.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kdr740::testing {

// Adds the boards that `entries` describes, in order; `adjust` may change each one's settings
// first. A fault in the entries fails the test.
inline std::vector<std::shared_ptr<device::VirtualBoard>>
addVirtualBoards(const std::string &entries,
                 const std::function<void(device::VirtualBoardConfig &)> &adjust = {}) {
    std::vector<device::VirtualBoardConfig> configs;
    std::string error;
    EXPECT_TRUE(device::VirtualBoards::parse(entries, configs, error)) << error;
    std::vector<std::shared_ptr<device::VirtualBoard>> added;
    for (auto &config : configs) {
        if (adjust)
            adjust(config);
        added.push_back(device::VirtualBoards::add(config));
    }
    return added;
}

} // namespace kdr740::testing

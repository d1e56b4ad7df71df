// Commands run in this process on virtual boards: every test starts and ends with no board
// and no chip open, and reads what a command printed from its recording console.
#pragma once

#include "Commands.h"
#include "DeviceList.h"
#include "RecordingConsole.h"
#include "virtual/VirtualBoards.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kdr740::cli::test {

class VirtualBoardCommandTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        device::DeviceList::instance().closeAll();
        device::VirtualBoards::clear();
    }

    // Adds the boards that `entries` describes, as KDR740_VIRTUAL_DEVICES does; `adjust` may
    // change each one's settings first.
    static std::vector<std::shared_ptr<device::VirtualBoard>>
    boards(const std::string &entries,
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

    // kdr740-fifo with `args`; `fresh` is the console it prints to, kept in `console`.
    int run(QStringList args, RecordingConsole fresh = {}) {
        console = std::move(fresh);
        args.prepend(QStringLiteral("kdr740-fifo"));
        return runCommandLine(args, console, nullptr);
    }

    RecordingConsole console;
};

} // namespace kdr740::cli::test

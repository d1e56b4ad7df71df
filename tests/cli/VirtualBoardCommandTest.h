// Commands run in this process on virtual boards: every test starts and ends with no board
// and no chip open, and reads what a command printed from its recording console.
#pragma once

#include "Commands.h"
#include "DeviceList.h"
#include "RecordingConsole.h"
#include "VirtualBoardEntries.h"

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

    static std::vector<std::shared_ptr<device::VirtualBoard>>
    boards(const std::string &entries,
           const std::function<void(device::VirtualBoardConfig &)> &adjust = {}) {
        return kdr740::testing::addVirtualBoards(entries, adjust);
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

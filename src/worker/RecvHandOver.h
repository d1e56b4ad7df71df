// What the worker hands over: one change of the received data, carried out on the UI thread.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

struct RecvHandOver {
    // Started: the start-up drain is over (the start line follows); Line: a failure the worker
    // reports, in its fixed line; Block: received bytes.
    enum class Kind { Started, Line, Block };
    static constexpr std::uint32_t kBlockSize = 1024;

    Kind kind = Kind::Line;
    QString line;
    std::array<std::uint8_t, kBlockSize> bytes{};
    std::uint32_t count = 0;
};

// The bytes the benchmark's boards send. Shared by the feeders and the benches, which need to
// know how much text the bytes become on screen, or which byte belongs where.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace bench {

constexpr int kPeriod = 64;

enum class Shape { Lines, Endless };

inline bool parseShape(std::string_view text, Shape &shape) {
    if (text == "lines")
        shape = Shape::Lines;
    else if (text == "endless")
        shape = Shape::Endless;
    else
        return false;
    return true;
}

// One period. Every byte is at least 0x30, so hex shows each as two digits and a space.
inline std::vector<std::uint8_t> period(Shape shape) {
    std::vector<std::uint8_t> bytes(kPeriod);
    for (int i = 0; i < kPeriod; ++i)
        bytes[std::size_t(i)] = std::uint8_t(0x30 + (i * 7) % 0x4F);
    if (shape == Shape::Lines)
        bytes.back() = 0x0A;
    return bytes;
}

// Printable bytes whose position can be read back from what was shown, so a gap or a repeat
// shows wherever it is: 16-byte records, each its own number in 15 decimal digits and a '|'.
// Every byte is one of 0x30..0x39 or 0x7C, so text mode shows each as itself; with the
// record's end as the newline code, each record is a line of its own.
class Counter {
public:
    static constexpr int kRecord = 16;
    static constexpr std::uint8_t kRecordEnd = '|';

    // Characters text mode shows, with kRecordEnd as the newline code, for bytes from..to.
    static std::uint64_t shownChars(std::uint64_t from, std::uint64_t to) {
        return to - from + to / kRecord - from / kRecord;
    }

    explicit Counter(std::uint64_t position = 0) { seek(position); }

    std::uint64_t position() const { return record_ * kRecord + std::uint64_t(offset_); }

    void seek(std::uint64_t position) {
        record_ = position / kRecord;
        offset_ = int(position % kRecord);
        std::uint64_t n = record_;
        for (int i = kRecord - 2; i >= 0; --i, n /= 10)
            digits_[i] = std::uint8_t('0' + n % 10);
        digits_[kRecord - 1] = kRecordEnd;
    }

    // The next `count` bytes.
    void fill(std::uint8_t *out, std::size_t count) {
        while (count > 0) {
            const std::size_t n = std::min(count, std::size_t(kRecord - offset_));
            std::copy_n(digits_ + offset_, n, out);
            out += n;
            count -= n;
            offset_ += int(n);
            if (offset_ == kRecord)
                nextRecord();
        }
    }

private:
    void nextRecord() {
        ++record_;
        offset_ = 0;
        for (int i = kRecord - 2; i >= 0 && ++digits_[i] > '9'; --i)
            digits_[i] = '0';
    }

    std::uint64_t record_ = 0;
    int offset_ = 0;
    std::uint8_t digits_[kRecord] = {};
};

} // namespace bench

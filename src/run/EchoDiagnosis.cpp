/*
 * Tests explanations for a wrong echo against the first n bytes that both sides have. Each change
 * is applied to the sent bytes and the result compared with what came back; the first that fits is
 * the answer. If none fits, a LinkChecker looks for the pattern in the returned bytes alone, which
 * tells of a stream that began elsewhere.
 */
#include "EchoDiagnosis.h"

#include "LinkChecker.h"

#include <algorithm>
#include <functional>

namespace kdr740::run {

namespace {

// Fewer bytes than this tell nothing for sure.
constexpr std::size_t kEnough = 16;

// Bit 0 goes to bit 7, bit 1 to bit 6 and so on: 0x16 becomes 0x68.
std::uint8_t reversedBits(std::uint8_t byte) {
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
        reversed = static_cast<std::uint8_t>(reversed | (((byte >> bit) & 1) << (7 - bit)));
    return reversed;
}

// Most bytes agree: a stray error or two does not spoil the likeness.
bool mostlyEqual(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b,
                 std::size_t n) {
    std::size_t same = 0;
    for (std::size_t i = 0; i < n; ++i)
        same += a[i] == b[i];
    // At least nine in ten, in whole numbers: of 16 bytes 15 must agree (150 >= 144), as 14 give
    // 140.
    return same * 10 >= n * 9;
}

} // namespace

std::optional<std::string> echoLooksLike(const std::vector<std::uint8_t> &sent,
                                         const std::vector<std::uint8_t> &back,
                                         check::Pattern pattern) {
    const std::size_t n = std::min(sent.size(), back.size());
    if (n < kEnough || mostlyEqual(sent, back, n))
        return std::nullopt;
    struct Likeness {
        const char *text;
        std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> apply;
    };
    const Likeness likenesses[] = {
        {"inverted (every bit flipped)",
         [](std::vector<std::uint8_t> b) {
             for (std::uint8_t &byte : b)
                 byte = static_cast<std::uint8_t>(~byte);
             return b;
         }},
        {"bit-reversed (D0..D7 end for end in every byte)",
         [](std::vector<std::uint8_t> b) {
             for (std::uint8_t &byte : b)
                 byte = reversedBits(byte);
             return b;
         }},
        {"byte-swapped (the bytes of each 16-bit word swapped)",
         [](std::vector<std::uint8_t> b) {
             // The bound i + 1 < size leaves an odd last byte where it is.
             for (std::size_t i = 0; i + 1 < b.size(); i += 2)
                 std::swap(b[i], b[i + 1]);
             return b;
         }},
        {"byte-swapped (the bytes of each 32-bit word in reverse order)",
         [](std::vector<std::uint8_t> b) {
             for (std::size_t i = 0; i + 3 < b.size(); i += 4) {
                 std::swap(b[i], b[i + 3]);
                 std::swap(b[i + 1], b[i + 2]);
             }
             return b;
         }},
    };
    // Cut to n; the changes keep the length, so mostlyEqual() can index their results up to n.
    const std::vector<std::uint8_t> head(sent.begin(), sent.begin() + std::ptrdiff_t(n));
    for (const Likeness &likeness : likenesses)
        if (mostlyEqual(likeness.apply(head), back, n))
            return std::string(likeness.text);

    // The pattern itself, clean, only not from near this run's start (a byte or word lost or
    // doubled near the start is no replay).
    const auto nearStart =
        std::search(head.begin(), head.end(), back.begin(), back.begin() + std::ptrdiff_t(kEnough));
    check::LinkChecker search(pattern);
    search.feed(back.data(), n, {});
    search.finish({});
    const check::Figures f = search.figures({});
    // Stricter than the likenesses above: the checker must lock at offset 0 and check all n bytes
    // without an error, gap or repeat, and the first 16 bytes back must not occur in the sent
    // head.
    if (nearStart == head.end() && f.lock_offset && *f.lock_offset == 0 && f.errors == 0 &&
        f.gaps == 0 && f.repeats == 0 && f.lock_losses == 0 && f.checked == n)
        return "the pattern, but not from where this run started it (bytes of an earlier run, "
               "or a replay)";
    return std::nullopt;
}

} // namespace kdr740::run

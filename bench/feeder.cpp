// The benchmark's board: listens on a unix socket, takes the one connection the virtual board
// makes, waits for the host to write anything (the go), then either floods the pattern as fast
// as the socket takes it, or floods the counter pattern, or trickles the pattern one byte at a
// time, noting when each byte left.
//
//   kdr740-bench-feeder SOCKET flood BYTES SHAPE
//   kdr740-bench-feeder SOCKET count BYTES
//   kdr740-bench-feeder SOCKET trickle COUNT INTERVAL_MS STAMPS_FILE SHAPE
//   kdr740-bench-feeder SOCKET stream counter8|prbs15
//   kdr740-bench-feeder SOCKET sink|echo
//
// `stream` floods a link-check pattern from the moment the host connects, without a go, as a
// board does that streams by itself, until the host hangs up.
// `sink` reads and drops all the host writes, `echo` sends it back, as a board does whose
// firmware checks or echoes what it gets, until the host hangs up.
// STAMPS_FILE gets one CLOCK_MONOTONIC nanosecond count per byte, a line each, once all are
// sent. The feeder ends when the host hangs up.
#include "BoardBytes.h"
#include "PatternSource.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int fail(const char *what) {
    std::fprintf(stderr, "feeder: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool toNumber(const char *text, long long &value) {
    const char *end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end && value >= 0;
}

long long nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool sendAll(int fd, const std::uint8_t *bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= std::size_t(n);
    }
    return true;
}

int listenOn(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 1) != 0)
        return -1;
    return fd;
}

void flood(int fd, long long total, bench::Shape shape) {
    // Many periods per send, so the feeder is never what limits the rate.
    const auto one = bench::period(shape);
    std::vector<std::uint8_t> block;
    for (int i = 0; i < 1024; ++i)
        block.insert(block.end(), one.begin(), one.end());
    for (long long sent = 0; sent < total;) {
        const auto n = std::size_t(std::min<long long>(total - sent, (long long)block.size()));
        if (!sendAll(fd, block.data(), n))
            return;
        sent += (long long)n;
    }
}

// The counter pattern from its start, as fast as the socket takes it.
void count(int fd, long long total) {
    bench::Counter counter;
    std::vector<std::uint8_t> block(64 * 1024);
    for (long long sent = 0; sent < total;) {
        const auto n = std::size_t(std::min<long long>(total - sent, (long long)block.size()));
        counter.fill(block.data(), n);
        if (!sendAll(fd, block.data(), n))
            return;
        sent += (long long)n;
    }
}

// One whole period of the pattern repeats seamlessly: counter8 every 256 bytes, prbs15 every
// 32767 (its 2^15 - 1 bits, eight times over).
void stream(int fd, kdr740::check::Pattern pattern) {
    const std::size_t period = pattern == kdr740::check::Pattern::Counter8 ? 256 : 32767;
    kdr740::check::PatternSource source(pattern);
    const std::vector<std::uint8_t> block =
        source.take(period * (pattern == kdr740::check::Pattern::Counter8 ? 256 : 4));
    while (sendAll(fd, block.data(), block.size())) {
    }
}

// Reads what the host writes until it hangs up, sending it back when asked.
void take(int fd, bool echo) {
    std::vector<std::uint8_t> block(256 * 1024);
    for (;;) {
        const ssize_t n = ::recv(fd, block.data(), block.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (echo && !sendAll(fd, block.data(), std::size_t(n))))
            return;
    }
}

bool trickle(int fd, long long count, long long intervalMs, const std::string &stampsFile,
             bench::Shape shape) {
    const auto one = bench::period(shape);
    std::vector<long long> stamps;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (long long i = 0; i < count; ++i) {
        const std::uint8_t byte = one[std::size_t(i % bench::kPeriod)];
        stamps.push_back(nowNs());
        if (!sendAll(fd, &byte, 1))
            return false;
        next.tv_nsec += intervalMs * 1000000;
        next.tv_sec += next.tv_nsec / 1000000000;
        next.tv_nsec %= 1000000000;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
    // Written aside and renamed, so the bench never reads half a file.
    const std::string partial = stampsFile + ".part";
    FILE *out = std::fopen(partial.c_str(), "w");
    if (!out)
        return false;
    for (long long s : stamps)
        std::fprintf(out, "%lld\n", s);
    std::fclose(out);
    return std::rename(partial.c_str(), stampsFile.c_str()) == 0;
}

} // namespace

int main(int argc, char **argv) {
    long long a = 0, b = 0;
    bench::Shape shape{};
    const std::string mode = argc > 2 ? argv[2] : "";
    const bool isFlood =
        mode == "flood" && argc == 5 && toNumber(argv[3], a) && bench::parseShape(argv[4], shape);
    const bool isCount = mode == "count" && argc == 4 && toNumber(argv[3], a);
    const bool isTrickle = mode == "trickle" && argc == 7 && toNumber(argv[3], a) &&
                           toNumber(argv[4], b) && bench::parseShape(argv[6], shape);
    using kdr740::check::Pattern;
    const Pattern streamed = mode == "stream" && argc == 4
                                 ? kdr740::check::patternNamed(argv[3]).value_or(Pattern::None)
                                 : Pattern::None;
    const bool isStream = streamed == Pattern::Counter8 || streamed == Pattern::Prbs15;
    const bool isTake = (mode == "sink" || mode == "echo") && argc == 3;
    if (!isFlood && !isCount && !isTrickle && !isStream && !isTake) {
        std::fprintf(stderr,
                     "usage: %s SOCKET flood BYTES lines|endless\n"
                     "       %s SOCKET count BYTES\n"
                     "       %s SOCKET trickle COUNT INTERVAL_MS STAMPS_FILE lines|endless\n"
                     "       %s SOCKET stream counter8|prbs15\n"
                     "       %s SOCKET sink|echo\n",
                     argv[0], argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }
    const int listener = listenOn(argv[1]);
    if (listener < 0)
        return fail("listen");
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return fail("accept");
    ::close(listener);
    if (isTake) {
        take(fd, mode == "echo");
        ::close(fd);
        return 0;
    }
    if (isStream) {
        stream(fd, streamed);
        ::close(fd);
        return 0;
    }
    std::uint8_t go = 0;
    const ssize_t got = ::recv(fd, &go, 1, 0);
    if (got == 0)
        return 0; // closed without a go: nothing to send
    if (got != 1)
        return fail("waiting for the go");
    if (isFlood)
        flood(fd, a, shape);
    else if (isCount)
        count(fd, a);
    else if (!trickle(fd, a, b, argv[5], shape))
        return fail("trickle");
    // Stay connected until the host closes, so it never sees a hang-up mid-measurement.
    std::uint8_t sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
    return 0;
}

/*
 * Writes a buffer to a descriptor in as many pieces as it takes, with interrupted calls repeated
 * in one place.
 */
#include "WriteWhole.h"

#include <cerrno>
#include <unistd.h>

namespace kdr740 {

ssize_t writeOnce(int fd, const void *data, std::size_t count) {
    ssize_t n = 0;
    do {
        n = ::write(fd, data, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

int writeWhole(int fd, const void *data, std::size_t count) {
    const auto *from = static_cast<const unsigned char *>(data);
    while (count > 0) {
        const ssize_t n = writeOnce(fd, from, count);
        // Zero would leave the count unchanged and loop for ever, so it ends as EIO.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        from += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace kdr740

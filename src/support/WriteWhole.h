// Writing to a descriptor as the system wants it done: again wherever a signal cut a write
// short, and on until everything has gone.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace kdr740 {

// One write(2), repeated while a signal interrupts it: the bytes written, or -1 with errno.
ssize_t writeOnce(int fd, const void *data, std::size_t count);

// All `count` bytes, however many writes that takes: 0, or the errno that stopped it (EIO
// for a write that took nothing).
int writeWhole(int fd, const void *data, std::size_t count);

} // namespace kdr740

/*
 * Holds one descriptor for the whole process in an atomic; constructing an OpenCancel swaps its
 * own in and destroying it puts the earlier one back.
 */
#include "OpenCancel.h"

#include <atomic>

namespace kdr740::device {

namespace {
std::atomic<int> cancelFd{-1};
} // namespace

OpenCancel::OpenCancel(int fd) : previous_(cancelFd.exchange(fd)) {}

OpenCancel::~OpenCancel() {
    // Nested objects must end in reverse order, or an outdated descriptor is put back.
    cancelFd.store(previous_);
}

int OpenCancel::descriptor() {
    return cancelFd.load();
}

} // namespace kdr740::device

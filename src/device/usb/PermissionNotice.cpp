/*
 * Prints a hint on stderr the first time a given path is refused, keeping the paths already
 * reported for the life of the process.
 */
#include "PermissionNotice.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace kdr740::device::usb {

void reportNoPermission(const ChipPath &path) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    // The second member is false for a key already in the set.
    if (!reported.insert(path.key()).second)
        return;
    std::fprintf(stderr,
                 "kdr740: no permission to open FTDI chip at %s; install the udev rules %s "
                 "(see README) and plug the chip in again\n",
                 path.describe().c_str(), kUdevRulesFile);
}

} // namespace kdr740::device::usb

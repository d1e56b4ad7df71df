/*
 * Writes an EEPROM image to a new file and reads one back, reporting failures as text with the
 * path in it. A save counts as done once the bytes are written, flushed and the file closed; if
 * one of these steps fails, the new file is removed again. A load hands over its bytes only after
 * the size has been checked.
 */
#include "BackupFile.h"

#include "WriteWhole.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kdr740::eeprom {

namespace {

std::string because(const std::string &what, const std::string &path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// Closes on every path out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Gives up ownership: the destructor then sees -1 and closes nothing.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace

bool saveBackup(const std::string &path, const std::vector<std::uint8_t> &image,
                std::string &error) {
    // O_EXCL makes the check for an existing file and its creation one step, so no file can slip
    // in between.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        error = errno == EEXIST ? "cannot write the backup " + path +
                                      ": the file exists (an older backup is never replaced)"
                                : because("cannot create the backup", path, errno);
        return false;
    }
    if (const int failed = writeWhole(fd.get(), image.data(), image.size())) {
        error = because("cannot write the backup", path, failed);
        ::unlink(path.c_str());
        return false;
    }
    // close() can report a late write error, so it is checked too. release() comes first, or the
    // destructor would close the descriptor a second time.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        error = because("cannot write the backup", path, errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool loadBackup(const std::string &path, std::vector<std::uint8_t> &image, std::string &error) {
    // With O_NONBLOCK, opening a FIFO does not wait for a writer; fstat() then turns it away.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        error = because("cannot open the backup", path, errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "the backup " + path + " is not a plain file";
        return false;
    }
    // One byte more than the largest image: a 300-byte file fills all 257 and is refused, not cut
    // to a valid 256.
    std::vector<std::uint8_t> bytes(257);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = because("cannot read the backup", path, errno);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got != 128 && got != 256) {
        error = "the backup " + path + " is not an EEPROM image (it must hold 128 or 256 bytes)";
        return false;
    }
    bytes.resize(got);
    image = std::move(bytes);
    return true;
}

} // namespace kdr740::eeprom

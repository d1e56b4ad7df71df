// The SET.INF reader over any file: the input's first line names the section, its second the
// key, the rest is the file. The file lives in memory (a memfd) but is opened by path, as the
// reader opens any file.
#include "FuzzCheck.h"
#include "ProfileReader.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int profileFd() {
    static const int fd = memfd_create("SET.INF", MFD_CLOEXEC);
    return fd;
}

std::string_view takeLine(std::string_view &rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return line;
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    const QString section = fromUtf8(takeLine(rest));
    const QString key = fromUtf8(takeLine(rest));

    const int fd = profileFd();
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, rest.data(), rest.size(), 0) == static_cast<ssize_t>(rest.size()));

    // No value read from a file can hold a line break.
    const QString fallback = QStringLiteral("not\nthere");
    const QString value = kdr740::readProfileString(QStringLiteral("/proc/self/fd/%1").arg(fd),
                                                    section, key, fallback);
    if (value != fallback) {
        FUZZ_CHECK(!value.contains(u'\n'));
        FUZZ_CHECK(!value.contains(QChar(0)));
        // Each byte gives at most one UTF-16 unit (Shift-JIS) and UTF-8 never more.
        FUZZ_CHECK(static_cast<std::size_t>(value.size()) <= rest.size());
    }
    return 0;
}

#include "ProfileReader.h"

#include "ShiftJis.h"

#include <QFile>
#include <QUtf8StringView>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kdr740 {

namespace {

// The first `limit` bytes of a regular file, less a last line that the limit cut short;
// nothing for anything else or on any error.
std::optional<QByteArray> regularFileContent(const QString &path, qsizetype limit) {
    // Non-blocking, so that opening a named pipe with no writer returns at once; the type is
    // checked on the opened descriptor, so the file cannot be swapped in between.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;

    QByteArray content;
    char chunk[16384];
    // One byte past the limit tells whether the limit cut the file.
    while (content.size() <= limit) {
        const auto wanted =
            static_cast<size_t>(std::min<qsizetype>(sizeof chunk, limit + 1 - content.size()));
        const ssize_t got = ::read(fd, chunk, wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        content.append(chunk, got);
    }
    if (content.size() > limit) {
        // A line the limit cuts would give a shortened value: it counts as not there.
        content.truncate(limit);
        const qsizetype lastBreak = content.lastIndexOf('\n');
        content.truncate(lastBreak < 0 ? 0 : lastBreak + 1);
    }
    return content;
}

// Ctrl-Z, the old end-of-file mark, counts as a blank too.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1A';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::optional<std::string_view> lookUp(std::string_view content, std::string_view section,
                                       std::string_view key) {
    if (content.starts_with("\xEF\xBB\xBF"))
        content.remove_prefix(3);
    bool inSection = false;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);

        line = trimmed(line.substr(0, line.find('\0')));
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos)
                continue;
            // Only the first section of the name counts; a later one of the same name is
            // never searched.
            if (inSection)
                return std::nullopt;
            inSection = sameName(trimmed(line.substr(1, close - 1)), section);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (inSection && equals != std::string_view::npos &&
            sameName(trimmed(line.substr(0, equals)), key))
            return unquoted(trimmed(line.substr(equals + 1)));
    }
    return std::nullopt;
}

// Judged as a whole: a value ending in a Shift-JIS half-width katakana byte (0xC2-0xDF)
// reads to a streaming UTF-8 decoder as a character still to be completed, not as an error.
QString decoded(const QByteArray &bytes) {
    if (QUtf8StringView(bytes).isValidUtf8())
        return QString::fromUtf8(bytes);
    return decodeShiftJis(bytes);
}

} // namespace

QString readProfileString(const QString &path, const QString &section, const QString &key,
                          const QString &defaultValue) {
    const std::optional<QByteArray> content = regularFileContent(path, kProfileReadLimit);
    if (!content)
        return defaultValue;
    const QByteArray sectionName = section.toUtf8();
    const QByteArray keyName = key.toUtf8();
    const std::optional<std::string_view> value =
        lookUp(std::string_view(content->constData(), content->size()),
               std::string_view(sectionName.constData(), sectionName.size()),
               std::string_view(keyName.constData(), keyName.size()));
    if (!value)
        return defaultValue;
    return decoded(QByteArray(value->data(), static_cast<qsizetype>(value->size())));
}

} // namespace kdr740

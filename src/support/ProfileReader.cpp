#include "ProfileReader.h"

#include "ShiftJis.h"

#include <QFile>
#include <QStringDecoder>

#include <ini.h>
#include <optional>
#include <strings.h>

namespace kdr740 {

namespace {

struct Lookup {
    QByteArray section;
    QByteArray key;
    std::optional<QByteArray> value;
};

int onEntry(void *user, const char *section, const char *name, const char *value) {
    auto *lookup = static_cast<Lookup *>(user);
    if (!lookup->value && strcasecmp(section, lookup->section.constData()) == 0 &&
        strcasecmp(name, lookup->key.constData()) == 0)
        lookup->value = QByteArray(value);
    return 1;
}

QByteArray unquoted(const QByteArray &value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

QString decoded(const QByteArray &bytes) {
    auto utf8 = QStringDecoder(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return decodeShiftJis(bytes);
}

} // namespace

QString readProfileString(const QString &path, const QString &section, const QString &key,
                          const QString &defaultValue) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return defaultValue;
    const QByteArray content = file.readAll();

    // Private-profile files know neither continuation lines nor comments after a value.
    static char commentPrefixes[] = ";";
    ini_allow_multiline = false;
    ini_allow_inline_comments = false;
    ini_start_comment_prefixes = commentPrefixes;

    Lookup lookup{section.toUtf8(), key.toUtf8(), std::nullopt};
    ini_parse_string(content.constData(), onEntry, &lookup);
    if (!lookup.value)
        return defaultValue;
    return decoded(unquoted(*lookup.value));
}

} // namespace kdr740

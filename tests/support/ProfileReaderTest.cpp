/*
 * Checks readProfileString against small INI files written to a temporary directory. The cases
 * cover how sections, keys, quotes and comments are matched, how a value's encoding is chosen and
 * what happens at the read limit. Nearly all of them go through one helper that asks for key NO in
 * section SERIAL with the fallback "default", so that word as a result means the key was not
 * found.
 */
#include "ProfileReader.h"
#include "ShiftJis.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString read(const QByteArray &content) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SET.INF"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    // Closing flushes the content to disk before the reader opens the path by itself.
    file.close();
    return kdr740::readProfileString(path, QStringLiteral("SERIAL"), QStringLiteral("NO"),
                                     QStringLiteral("default"));
}

} // namespace

TEST(ProfileReader, MissingFileGivesDefault) {
    EXPECT_EQ(kdr740::readProfileString(QStringLiteral("/nonexistent/SET.INF"),
                                        QStringLiteral("SERIAL"), QStringLiteral("NO"),
                                        QStringLiteral("default")),
              QStringLiteral("default"));
}

TEST(ProfileReader, ReadsAsWindowsProfilesDo) {
    // Only a matching pair of quotes is removed, and it protects the spaces inside; a lone or
    // mixed quote stays in the value. An empty value counts as found and gives an empty string,
    // not the default. The first SERIAL section is the only one searched: if NO is missing there,
    // a later section of the same name doesn't supply it.
    struct Case {
        const char *content;
        const char *expected;
    } cases[] = {
        {"[SERIAL]\nNO=FT123456\n", "FT123456"},
        {"[SERIAL]\r\nNO=FT123456\r\n", "FT123456"},
        {"[serial]\nno = FT1 \n", "FT1"},
        {"[SERIAL]\nNO=\"  quoted \"\n", "  quoted "},
        {"[SERIAL]\nNO='single'\n", "single"},
        {"[SERIAL]\nNO=\"unbalanced\n", "\"unbalanced"},
        {"[SERIAL]\nNO=\"mixed'\n", "\"mixed'"},
        {"[SERIAL]\nNO=\"\n", "\""},
        {"[SERIAL]\nNO=\"\"\n", ""},
        {"[SERIAL]\nNO=\n", ""},
        {"[SERIAL]\nNO=first\nNO=second\n", "first"},
        {"[SERIAL]\nNO=a ; not a comment\n", "a ; not a comment"},
        {"[SERIAL]\nNO=abc\n  continued\n", "abc"},
        {"; comment\n[OTHER]\nNO=x\n[SERIAL]\nKEY=y\nNO=z\n", "z"},
        {"[SERIAL]\n  ; NO=commented\nNO=z\n", "z"},
        {"  [ Serial ]  trailing\n\tNO\t=\tz\x1A\n", "z"},
        {"NO=global\n[SERIAL]\nNO=z\n", "z"},
        {"[SERIAL]\nKEY=y\n[OTHER]\n[SERIAL]\nNO=later\n", "default"},
        {"[SERIAL]\nNO=first\n[SERIAL]\nNO=later\n", "first"},
        {"\xEF\xBB\xBF[SERIAL]\nNO=bom\n", "bom"},
        {"[OTHER]\nNO=x\n", "default"},
        {"[SERIAL]\nNUMBER=x\n", "default"},
        {"", "default"},
        {"garbage without sections\n", "default"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.content), QString::fromUtf8(c.expected)) << c.content;
}

TEST(ProfileReader, ShiftJisAndUtf8ValuesBothRead) {
    // Valid UTF-8 wins, so C3 A9 reads as é although both bytes are also half-width katakana. In
    // C3 BD C4 the first two bytes would pass as UTF-8, but the last one starts a character that
    // never ends, so the whole value is read as Shift-JIS.
    struct Case {
        QByteArray value;
        QString expected;
    } cases[] = {
        {QStringLiteral("基板01").toUtf8(), QStringLiteral("基板01")},
        {kdr740::encodeShiftJis(QStringLiteral("基板01")).bytes, QStringLiteral("基板01")},
        // Half-width katakana at the end look like the start of a UTF-8 character.
        {"ABC\xC3", QStringLiteral("ABCﾃ")},
        {"\xC3\xBD\xC4", QStringLiteral("ﾃｽﾄ")},
        {"\xDF", QStringLiteral("ﾟ")},
        {"\xC3\xA9", QStringLiteral("é")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read("[SERIAL]\nNO=" + c.value + "\n"), c.expected) << c.value.toHex().data();
}

// A value the read limit would cut short counts as missing, not as a shorter serial.
TEST(ProfileReader, ALineCutByTheLimitCountsAsMissing) {
    // The head is 10 bytes, and its closing semicolon makes the filler one long comment line.
    // Head, filler and line break together end 7 bytes below the limit.
    const QByteArray head = "[SERIAL]\n;";
    // Seven bytes of the last line fit below the limit.
    const QByteArray filler(kdr740::kProfileReadLimit - head.size() - 1 - 7, ';');
    // The limit falls right after NO=FT12, which on its own would look like a complete but wrong
    // serial.
    EXPECT_EQ(read(head + filler + "\nNO=FT12" + "345678\n"), QStringLiteral("default"));
    // NO=FT1 and its line break take exactly those 7 bytes, so a file that just reaches the limit
    // is still read in full.
    EXPECT_EQ(read(head + filler + "\nNO=FT1\n"), QStringLiteral("FT1"));
}

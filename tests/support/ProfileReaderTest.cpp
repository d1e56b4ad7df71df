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
    const QString japanese = QStringLiteral("基板01");
    EXPECT_EQ(read("[SERIAL]\nNO=" + japanese.toUtf8() + "\n"), japanese);
    EXPECT_EQ(read("[SERIAL]\nNO=" + kdr740::encodeShiftJis(japanese).bytes + "\n"), japanese);
}

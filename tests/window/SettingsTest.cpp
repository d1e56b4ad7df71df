// The default serial number from SET.INF and the serial field that FIFO OPEN uses.
#include "WindowFixture.h"

using SettingsTest = WindowFixture;

namespace {
const QString kMissing = QStringLiteral("SET.INFがありません");
const QString kComment = QStringLiteral("KDR-470 Default SERIAL # is  ");
} // namespace

TEST_F(SettingsTest, SerialComesFromTheCurrentDirectory) {
    struct Case {
        QByteArray content; // empty: no file at all
        QString serial;
    } cases[] = {
        {"", kMissing},
        {"[SERIAL]\nNO=FT9ABCDE\n", QStringLiteral("FT9ABCDE")},
        {"[SERIAL]\nNO=0000000\n", QStringLiteral("0000000")},
        {"[SERIAL]\nNO=\n", QString()},
        {"[serial]\nno = \"FT 1\"\n", QStringLiteral("FT 1")},
        {"[OTHER]\nNO=x\n", kMissing},
    };
    for (const auto &c : cases) {
        QFile::remove(QStringLiteral("SET.INF"));
        if (!c.content.isEmpty())
            writeSettings(c.content);
        SerialNo = QStringLiteral("stale");
        TForm2 &w = open();
        EXPECT_EQ(w.Edit_SERIAL->text(), c.serial) << c.content.toStdString();
        EXPECT_EQ(SerialNo, c.serial) << c.content.toStdString();
        EXPECT_EQ(w.Edit_comment->text(), kComment + c.serial);
        EXPECT_FALSE(w.Edit_comment->isEnabled());
    }
}

TEST_F(SettingsTest, AnotherCurrentDirectoryIsRead) {
    QTemporaryDir other;
    writeSettings("[SERIAL]\nNO=HERE\n");
    writeSettings("[SERIAL]\nNO=THERE\n", other.path());
    QDir::setCurrent(other.path());
    TForm2 &w = open();
    EXPECT_EQ(SerialNo, QStringLiteral("THERE"));
    EXPECT_EQ(w.Edit_SERIAL->text(), QStringLiteral("THERE"));
}

TEST_F(SettingsTest, SerialFollowsTheFieldButNotTheComment) {
    writeSettings("[SERIAL]\nNO=FT1\n");
    TForm2 &w = open();
    w.show();
    w.Edit_SERIAL->selectAll();
    QTest::keyClicks(w.Edit_SERIAL, QStringLiteral("AB"));
    EXPECT_EQ(SerialNo, QStringLiteral("AB"));
    QTest::keyClick(w.Edit_SERIAL, Qt::Key_Backspace);
    EXPECT_EQ(SerialNo, QStringLiteral("A"));
    w.Edit_SERIAL->clear();
    EXPECT_EQ(SerialNo, QString());
    EXPECT_EQ(w.Edit_comment->text(), kComment + QStringLiteral("FT1"));
}

TEST_F(SettingsTest, EmptySerialOpensOnlyABoardWithAnEmptySerial) {
    kdr740::device::VirtualBoards::add({.serial = "FT1"});
    TForm2 &w = open();
    w.RadioButton2->setChecked(true);
    w.Edit_SERIAL->clear();
    w.Button_FIFOOpenClick(nullptr);
    EXPECT_TRUE(w.Memo->toPlainText().contains(QStringLiteral("FT_OPEN_BY_SERIAL_NUMBER : NG")));

    auto empty = kdr740::device::VirtualBoards::add({.serial = ""});
    w.Button_FIFOOpenClick(nullptr);
    EXPECT_TRUE(empty->isOpen());
    w.Button_FIFOCloseClick(nullptr);
}

// `kdr740-fifo eeprom` on virtual boards: what it shows, and a change only with a backup, a
// yes, and a chip that may take it.
#include "Commands.h"
#include "DeviceList.h"
#include "ExitStatus.h"
#include "RecordingConsole.h"
#include "virtual/VirtualBoards.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kdr740::cli {
namespace {

using device::EepromKind;
using test::RecordingConsole;
namespace VirtualBoards = device::VirtualBoards;

class EepromCommandTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        device::DeviceList::instance().closeAll();
        VirtualBoards::clear();
    }

    void addBoard(EepromKind kind) {
        device::VirtualBoardConfig config;
        config.serial = "EE1";
        config.eeprom = kind;
        VirtualBoards::add(config);
    }

    int run(QStringList args) {
        console = RecordingConsole{};
        console.terminal = terminal;
        console.answers = answers;
        args.prepend(QStringLiteral("kdr740-fifo"));
        args.insert(1, QStringLiteral("eeprom"));
        return runCommandLine(args, console, nullptr);
    }

    QString channelA() {
        EXPECT_EQ(run({"-s", "EE1", "--json"}), kExitPass);
        return console.json()[u"eeprom"][u"channels"][0][u"type"].toString();
    }

    QString backup(const char *name) { return dir.filePath(QString::fromLatin1(name)); }

    RecordingConsole console;
    bool terminal = false;
    QStringList answers;
    QTemporaryDir dir;
};

TEST_F(EepromCommandTest, ShowsWhatTheChipHolds) {
    addBoard(EepromKind::Uart);
    ASSERT_EQ(run({"-s", "EE1"}), kExitPass);
    EXPECT_TRUE(console.out.contains("chip: FT232H\n")) << console.out.toStdString();
    EXPECT_TRUE(console.out.contains("image: good\n"));
    EXPECT_TRUE(console.out.contains("channel A: UART (driver D2XX)\n"));

    ASSERT_EQ(run({"-s", "EE1", "--json"}), kExitPass);
    const QJsonObject eeprom = console.json()[u"eeprom"].toObject();
    EXPECT_EQ(eeprom[u"chip"].toString(), u"FT232H");
    EXPECT_FALSE(eeprom[u"blank"].toBool());
    EXPECT_FALSE(eeprom[u"bad_checksum"].toBool());
    EXPECT_EQ(eeprom[u"channels"].toArray().size(), 1);
}

TEST_F(EepromCommandTest, NoChipIsABoardFailure) {
    EXPECT_EQ(run({"-s", "GONE1"}), kExitBoard);
    EXPECT_TRUE(console.err.contains("FT_OPEN_BY_SERIAL_NUMBER : NG"));
    addBoard(EepromKind::None);
    EXPECT_EQ(run({"-s", "EE1"}), kExitBoard);
    EXPECT_TRUE(console.err.contains("cannot be read"));
}

TEST_F(EepromCommandTest, SetFifoSavesTheBackupWritesAndRestoreUndoesIt) {
    addBoard(EepromKind::Uart);
    ASSERT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("uart.bin"), "--yes", "--json"}),
              kExitPass)
        << console.err.toStdString();
    EXPECT_TRUE(console.json()[u"written"].toBool());
    EXPECT_TRUE(console.json()[u"message"].toString().contains(u"unplug"));
    EXPECT_EQ(QFile(backup("uart.bin")).size(), 256);
    EXPECT_EQ(channelA(), u"245 FIFO");

    // Already so: nothing to do, and nothing written.
    ASSERT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("again.bin"), "--yes"}),
              kExitPass);
    EXPECT_TRUE(console.out.contains("already 245 FIFO"));
    EXPECT_FALSE(QFile::exists(backup("again.bin")));

    ASSERT_EQ(run({"-s", "EE1", "--restore", backup("uart.bin"), "--backup", backup("fifo.bin"),
                   "--yes"}),
              kExitPass)
        << console.err.toStdString();
    EXPECT_EQ(channelA(), u"UART");
}

TEST_F(EepromCommandTest, AsksOnATerminalAndRefusesWithoutOne) {
    addBoard(EepromKind::Uart);
    // No terminal and no --yes: nothing is asked and nothing written.
    EXPECT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("a.bin")}), kExitUsage);
    EXPECT_TRUE(console.err.contains("--yes")) << console.err.toStdString();
    EXPECT_FALSE(QFile::exists(backup("a.bin")));

    terminal = true;
    answers = {QStringLiteral("n")};
    EXPECT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("b.bin")}), kExitFail);
    EXPECT_EQ(console.questions.size(), 1);
    EXPECT_TRUE(console.questions.value(0).contains(backup("b.bin")));
    EXPECT_FALSE(QFile::exists(backup("b.bin")));
    EXPECT_EQ(channelA(), u"UART");

    answers = {QStringLiteral("yes")};
    EXPECT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("c.bin")}), kExitPass);
    EXPECT_EQ(channelA(), u"245 FIFO");
}

TEST_F(EepromCommandTest, RefusesABlankChipUnlessForced) {
    addBoard(EepromKind::Blank);
    EXPECT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("blank.bin"), "--yes"}),
              kExitFail);
    EXPECT_TRUE(console.err.contains("refused")) << console.err.toStdString();
    EXPECT_FALSE(QFile::exists(backup("blank.bin")));

    EXPECT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("blank.bin"), "--yes", "--force"}),
              kExitPass)
        << console.err.toStdString();
    EXPECT_EQ(channelA(), u"245 FIFO");
}

TEST_F(EepromCommandTest, NeverReplacesABackup) {
    addBoard(EepromKind::Uart);
    QFile existing(backup("kept.bin"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("older backup");
    existing.close();
    EXPECT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("kept.bin"), "--yes"}), kExitFail);
    EXPECT_TRUE(console.err.contains("nothing was written")) << console.err.toStdString();
    EXPECT_EQ(channelA(), u"UART");
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "older backup");
}

} // namespace
} // namespace kdr740::cli

// `kdr740-fifo eeprom` on virtual boards: what it shows, and a change only with a backup, a
// yes, and a chip that may take it.
#include "EepromImage.h"
#include "ExitStatus.h"
#include "VirtualBoardCommandTest.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kdr740::cli {
namespace {

using device::EepromKind;
using test::RecordingConsole;
namespace VirtualBoards = device::VirtualBoards;

// Runs the eeprom command against a virtual board and checks the exit status, both output streams,
// the backup file and what the chip holds afterwards. A test adds a board, sets terminal and
// answers if a question is expected, calls run(), and reads the outcome from console. channelA()
// is itself a run and replaces what console held, so checks on the earlier output must come before
// it. Backups go to a temporary directory that lasts as long as the test.
class EepromCommandTest : public test::VirtualBoardCommandTest {
protected:
    // The serial is fixed, so a test that needs another board calls reset() first, as Outcomes
    // does.
    void addBoard(EepromKind kind, device::ChipType chip = device::ChipType::Ft232H) {
        device::VirtualBoardConfig config;
        config.serial = "EE1";
        config.eeprom = kind;
        config.chip = chip;
        VirtualBoards::add(config);
    }

    // What the board's EEPROM holds now, in a file as a backup keeps it.
    QString held(const char *name) {
        FT_HANDLE handle = nullptr;
        // EXPECT instead of ASSERT, since ASSERT returns without a value and does not compile in a
        // function that returns a QString.
        EXPECT_EQ(FT_OpenEx("EE1", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
        device::EepromContents contents;
        EXPECT_EQ(device::readEeprom(handle, contents), FT_OK);
        // Closed here so that the command run next does not meet a board that is still open.
        EXPECT_EQ(FT_Close(handle), FT_OK);
        return file(name, contents.image);
    }
    QString file(const char *name, const std::vector<std::uint8_t> &bytes) {
        QFile out(backup(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()));
        // The local QFile flushes and closes as it goes out of scope, so the bytes are on disk
        // before the caller uses the name.
        return out.fileName();
    }

    // A new console for each run keeps one run's output out of the next. The terminal flag and the
    // answers are copied in, so they hold for later runs until a test changes them.
    int run(QStringList args) {
        RecordingConsole fresh;
        fresh.terminal = terminal;
        fresh.answers = answers;
        args.prepend(QStringLiteral("eeprom"));
        // The base class must be named: this run() hides the inherited one that takes a console.
        return VirtualBoardCommandTest::run(args, std::move(fresh));
    }

    // Asks through the command's JSON, so a change is confirmed by a separate read and not by the
    // message of the run that made it.
    QString channelA() {
        EXPECT_EQ(run({"-s", "EE1", "--json"}), kExitPass);
        return console.json()[u"eeprom"][u"channels"][0][u"type"].toString();
    }

    // Gives a path and creates nothing, so tests can use it to ask whether the command made the
    // file.
    QString backup(const char *name) { return dir.filePath(QString::fromLatin1(name)); }

    // Off by default: the command runs as it would in a script, and a change needs --yes.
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
    // The FT232H has a single channel.
    EXPECT_EQ(eeprom[u"channels"].toArray().size(), 1);
}

TEST_F(EepromCommandTest, NoChipIsABoardFailure) {
    // No board has been added yet, so opening by serial fails.
    EXPECT_EQ(run({"-s", "GONE1"}), kExitBoard);
    EXPECT_TRUE(console.err.contains("FT_OPEN_BY_SERIAL_NUMBER : NG"));
    // This board can be opened but has no EEPROM to read; the status is the same and the message
    // differs.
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
    // The backup holds the full image of 256 bytes, which the restore below needs to bring back
    // UART.
    EXPECT_EQ(QFile(backup("uart.bin")).size(), 256);
    EXPECT_EQ(channelA(), u"245 FIFO");

    // Already so: nothing to do, and nothing written.
    ASSERT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("again.bin"), "--yes"}),
              kExitPass);
    EXPECT_TRUE(console.out.contains("already 245 FIFO"));
    // A backup is made for a write; with nothing to write, no file may be left behind.
    EXPECT_FALSE(QFile::exists(backup("again.bin")));

    // A restore is a change as well and needs a backup of its own, here of the FIFO image it
    // replaces.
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
    // Saying no gives the fail status, unlike the run above, which could not ask and ended as a
    // usage error.
    EXPECT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("b.bin")}), kExitFail);
    EXPECT_EQ(console.questions.size(), 1);
    // The question has to name the backup file. value(0) gives an empty string if nothing was
    // asked, so the test fails here without reading past the list.
    EXPECT_TRUE(console.questions.value(0).contains(backup("b.bin")));
    EXPECT_FALSE(QFile::exists(backup("b.bin")));
    EXPECT_EQ(channelA(), u"UART");

    answers = {QStringLiteral("yes")};
    EXPECT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("c.bin")}), kExitPass);
    EXPECT_EQ(channelA(), u"245 FIFO");
}

TEST_F(EepromCommandTest, RefusesABlankChipUnlessForced) {
    addBoard(EepromKind::Blank);
    // --yes answers the question but does not stand in for --force.
    EXPECT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("blank.bin"), "--yes"}),
              kExitFail);
    EXPECT_TRUE(console.err.contains("refused")) << console.err.toStdString();
    // The refused run must leave no file, also because the forced run below uses the same name and
    // an existing backup is never replaced.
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
    // Closing writes the text out before the command looks at the file, and lets the same object
    // be reopened for reading below.
    existing.close();
    // Even --yes does not allow overwriting, and without a new backup the chip must stay as it
    // was.
    EXPECT_EQ(run({"-s", "EE1", "--set-fifo", "--backup", backup("kept.bin"), "--yes"}), kExitFail);
    EXPECT_TRUE(console.err.contains("nothing was written")) << console.err.toStdString();
    EXPECT_EQ(channelA(), u"UART");
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "older backup");
}

// Each outcome of a change as the command shows it: status, JSON and the one sentence.
TEST_F(EepromCommandTest, Outcomes) {
    using device::ChipType;
    // Held is read from the row's own board just before the run; Ft232HImage is built from default
    // settings and so does not depend on the board.
    enum class Source { None, Held, Ft232HImage };
    // The last row sets force and is still refused: --force gets past a blank EEPROM or an unknown
    // type, but not past an image made for another chip.
    const struct {
        const char *name;
        EepromKind kind;
        ChipType chip;
        Source restore; // None: --set-fifo
        bool force;
        int status;
        const char *outcome;
        const char *message; // a part of it
    } cases[] = {
        {"set-fifo", EepromKind::Uart, ChipType::Ft232H, Source::None, false, kExitPass, "written",
         "written and read back; the backup "},
        {"set-fifo on FIFO", EepromKind::Fifo, ChipType::Ft232H, Source::None, false, kExitPass,
         "already_done", "channel A is already 245 FIFO; nothing was written"},
        {"restore of the image held", EepromKind::Uart, ChipType::Ft232H, Source::Held, false,
         kExitPass, "already_done", "already holds this backup; nothing was written"},
        {"set-fifo on an unknown type", EepromKind::UnknownType, ChipType::Ft2232H, Source::None,
         false, kExitFail, "refused", "refused: channel A's type in the EEPROM is one"},
        {"set-fifo on an unknown type, forced", EepromKind::UnknownType, ChipType::Ft2232H,
         Source::None, true, kExitPass, "written", "written and read back"},
        {"set-fifo on blank", EepromKind::Blank, ChipType::Ft232H, Source::None, false, kExitFail,
         "refused", "--force writes a fresh image"},
        {"restore onto blank", EepromKind::Blank, ChipType::Ft232H, Source::Ft232HImage, false,
         kExitFail, "refused", "refused: the EEPROM is blank; --force writes the backup over it"},
        {"restore of an FT232H image onto an FT2232H", EepromKind::Uart, ChipType::Ft2232H,
         Source::Ft232HImage, true, kExitFail, "refused",
         "refused: the backup is an image for 0403:6014 release 0900, not for this FT2232H"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the serial EE1, so the previous row's board has to go first.
        reset();
        addBoard(c.kind, c.chip);
        // The file is named after the row, so the check for its existence cannot see a backup from
        // another row.
        const QString before = backup((std::string(c.name) + ".bin").c_str());
        QStringList args{"-s", "EE1", "--backup", before, "--yes", "--json"};
        if (c.restore == Source::None)
            args << "--set-fifo";
        else
            args << "--restore"
                 << (c.restore == Source::Held
                         ? held("held.bin")
                         : file("ft232h.bin",
                                device::eepromImage::build(device::eepromImage::ImageSettings{})));
        if (c.force)
            args << "--force";
        EXPECT_EQ(run(args), c.status) << console.err.toStdString();
        const QJsonObject json = console.json();
        EXPECT_EQ(json[u"exit_status"].toInt(), c.status);
        EXPECT_EQ(json[u"outcome"].toString(), QLatin1String(c.outcome));
        // The std::string makes this compare the text; two const char pointers would compare
        // addresses.
        const bool written = c.outcome == std::string("written");
        EXPECT_EQ(json[u"written"].toBool(), written);
        // The backup exists exactly when something was written: refused and already_done rows must
        // leave none.
        EXPECT_EQ(QFile::exists(before), written);
        const QString message = json[u"message"].toString();
        EXPECT_TRUE(message.contains(QLatin1String(c.message))) << message.toStdString();
        // Success is told on stdout, anything else on stderr.
        EXPECT_EQ(console.err.contains(message.toUtf8()), c.status != kExitPass);
        QFile::remove(backup("held.bin"));
    }
    // Unknown reads as unknown, not as the UART libftdi would make of it.
    reset();
    addBoard(EepromKind::UnknownType, ChipType::Ft2232H);
    // An unknown type stops --set-fifo without --force, but showing it is still a success.
    ASSERT_EQ(run({"-s", "EE1"}), kExitPass);
    EXPECT_TRUE(console.out.contains("channel A: unknown (driver D2XX)\n"))
        << console.out.toStdString();
}

} // namespace
} // namespace kdr740::cli

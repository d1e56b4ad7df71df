// Bringing up a chip with kdr740-fifo on virtual boards: list, doctor, and a new serial for a
// blank chip reached by where it sits.
#include "ExitStatus.h"
#include "VirtualBoardCommandTest.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kdr740::cli {
namespace {

// Each test describes its virtual boards in a string, runs a command line against them and reads
// the console it left behind, as JSON or as rows of text.
class BringUpCommandTest : public test::VirtualBoardCommandTest {
protected:
    // "check:VERDICT" for each line of the doctor's JSON.
    QStringList verdicts() const {
        QStringList out;
        for (const QJsonValue &check : console.json()[u"checks"].toArray())
            out << check[u"check"].toString() + u':' + check[u"verdict"].toString();
        return out;
    }

    // Holds the EEPROM backups the write tests ask for. It goes away with the fixture, so no test
    // finds a backup from another.
    QTemporaryDir dir;
};

// The same three boards are listed twice, first as JSON and then as the table a person reads.
// READY1 gives only its location, so its row also pins the defaults: high speed, no kernel driver,
// access permitted.
TEST_F(BringUpCommandTest, ListShowsWhereEachChipSitsAndWhoMayOpenIt) {
    boards("READY1,location=1-1;"
           "BLANK1,serial=none,location=1-2.3,eeprom=blank,speed=full,driver=ftdi_sio;"
           "LOCKED1,location=2-1,access=denied");
    ASSERT_EQ(run({"list", "--json"}), kExitPass);
    const QJsonArray devices = console.json()[u"devices"].toArray();
    ASSERT_EQ(devices.size(), 3);
    const struct {
        const char *serial, *location, *speed, *driver;
        bool permitted;
    } expected[] = {
        {"READY1", "1-1", "high", "", true},
        {"", "1-2.3", "full", "ftdi_sio", true},
        {"LOCKED1", "2-1", "high", "", false},
    };
    // Boards are expected in the order they were described, so the index pairs each device with
    // its row, and it is printed on a mismatch to tell which board was wrong.
    for (int i = 0; i < 3; ++i) {
        const auto &e = expected[i];
        const QJsonObject d = devices[i].toObject();
        EXPECT_EQ(d[u"serial"].toString(), QString::fromLatin1(e.serial)) << i;
        EXPECT_EQ(d[u"location"].toString(), QString::fromLatin1(e.location)) << i;
        EXPECT_EQ(d[u"speed"].toString(), QString::fromLatin1(e.speed)) << i;
        EXPECT_EQ(d[u"kernel_driver"].toString(), QString::fromLatin1(e.driver)) << i;
        EXPECT_EQ(d[u"permitted"].toBool(), e.permitted) << i;
        EXPECT_EQ(d[u"vid_pid"].toString(), u"0403:6014") << i;
    }

    ASSERT_EQ(run({"list"}), kExitPass);
    const QStringList rows = QString::fromUtf8(console.out).split(u'\n', Qt::SkipEmptyParts);
    // A heading and three boards make four rows, so rows[2] is the second board, the one with no
    // serial, and rows[3] is the one that may not be opened.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_TRUE(rows[0].startsWith(u"LOCATION    SERIAL           VID:PID    SPEED    DRIVER"));
    EXPECT_TRUE(rows[2].startsWith(
        u"1-2.3       (none)           0403:6014  full     ftdi_sio    yes     "));
    EXPECT_TRUE(rows[3].contains(u"  no      ")) << rows[3].toStdString();
}

// Each case gives a board, extra arguments and the full list of verdicts in order, so a check that
// is missing or added fails as surely as a wrong one. The list stops early when a later check
// can't be made: a failed open has no reception line, and a chip without permission has no eeprom
// line either. A WARN still exits with pass, while one FAIL is enough for kExitFail; full speed,
// for instance, is a FAIL by default but a WARN with --mode async.
TEST_F(BringUpCommandTest, TheDoctorNamesEveryFault) {
    const struct {
        const char *what;
        std::string board;
        QStringList args;
        QStringList verdicts;
        int status;
    } cases[] = {
        {"a board ready and streaming",
         "GOOD1,location=1-1,pattern=counter8,rate=5",
         {},
         {"bus:OK", "speed:OK", "permission:OK", "driver:OK", "eeprom:OK", "open:OK",
          "reception:OK"},
         kExitPass},
        {"a board that sends nothing",
         "QUIET1,driver=ftdi_sio",
         {"-s", "QUIET1"},
         {"bus:OK", "speed:OK", "permission:OK", "driver:OK", "eeprom:OK", "open:OK",
          "reception:WARN"},
         kExitPass},
        {"a blank chip on a full-speed port",
         "BLANK1,serial=none,location=3-2,eeprom=blank,speed=full",
         {"--location", "3-2"},
         {"bus:OK", "speed:FAIL", "permission:OK", "driver:OK", "eeprom:FAIL", "open:OK",
          "reception:WARN"},
         kExitFail},
        {"async on a full-speed port is slow, not wrong",
         "SLOW1,speed=full",
         {"--mode", "async"},
         {"bus:OK", "speed:WARN", "permission:OK", "driver:OK", "eeprom:OK", "open:OK",
          "reception:WARN"},
         kExitPass},
        {"a chip in UART mode",
         "UART1,eeprom=uart",
         {},
         {"bus:OK", "speed:OK", "permission:OK", "driver:OK", "eeprom:FAIL", "open:OK",
          "reception:WARN"},
         kExitFail},
        {"no permission",
         "LOCKED1,access=denied",
         {},
         {"bus:OK", "speed:OK", "permission:FAIL", "driver:OK", "open:FAIL"},
         kExitFail},
        {"a driver that will not let go",
         "HELD1,access=busy,driver=ftdi_sio",
         {},
         {"bus:OK", "speed:OK", "permission:OK", "driver:FAIL", "open:FAIL"},
         kExitFail},
        {"a step of the open fails",
         "STEP1,fail=FT_SetFlowControl",
         {},
         {"bus:OK", "speed:OK", "permission:OK", "driver:OK", "eeprom:OK", "open:FAIL"},
         kExitFail},
        {"nothing at that location",
         "ELSEWHERE1,location=1-1",
         {"--location", "1-2"},
         {"bus:FAIL"},
         kExitFail},
        {"two chips and none named", "A1;B1", {}, {"bus:FAIL"}, kExitFail},
    };
    for (const auto &c : cases) {
        // Boards differ from case to case, so the fixture starts afresh before the next ones are
        // set up.
        reset();
        boards(c.board);
        QStringList args{"doctor", "--json"};
        EXPECT_EQ(run(args + c.args), c.status) << c.what;
        EXPECT_EQ(verdicts(), c.verdicts) << c.what << "\n" << console.out.toStdString();
        // The status inside the JSON has to agree with the one the command returned, for scripts
        // that read only one of them.
        EXPECT_EQ(console.json()[u"exit_status"].toInt(), c.status) << c.what;
    }
}

// The board is the blank full-speed one from the table above, this time read as text, where the
// fix is spelled out.
TEST_F(BringUpCommandTest, TheDoctorSaysWhatToDoInOneLinePerCheck) {
    boards("BLANK1,serial=none,location=3-2,eeprom=blank,speed=full");
    EXPECT_EQ(run({"doctor"}), kExitFail);
    const QStringList rows = QString::fromUtf8(console.out).split(u'\n', Qt::SkipEmptyParts);
    // Seven checks give seven rows with no heading, in the order of the verdicts: rows[1] is
    // speed, rows[4] eeprom and rows[6] reception.
    ASSERT_EQ(rows.size(), 7) << console.out.toStdString();
    EXPECT_TRUE(rows[1].startsWith(u"FAIL  speed       full speed")) << rows[1].toStdString();
    EXPECT_TRUE(rows[4].contains(u"kdr740-fifo eeprom --location 3-2 --set-fifo"))
        << rows[4].toStdString();
    EXPECT_TRUE(rows[6].endsWith(u"no data: the board sends nothing; see the README's firmware "
                                 u"notes"))
        << rows[6].toStdString();
}

// The chip has no serial to select it by, so both the write and the read after it use --location.
// The second run reads the chip back, so the result does not rest on what the writing command says
// of itself.
TEST_F(BringUpCommandTest, ANewSerialGoesOntoABlankChipReachedByLocation) {
    const struct {
        const char *what;
        std::string part;
        int status;
        const char *outcome;
        // Zero stands for a chip that still reads as blank, which is what the refused write must
        // leave.
        qint64 size; // as the chip then reads
    } cases[] = {
        {"93C46", "93C46", kExitPass, "written", 128},
        {"93C56", "93C56", kExitPass, "written", 256},
        {"no part takes a write", "none", kExitFail, "refused", 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        reset();
        boards("BLANK1,serial=none,location=1-4,eeprom=blank,part=" + c.part);
        // The number keeps the backups apart within the shared directory: blank1.bin, blank2.bin,
        // blank3.bin.
        const QString backup = dir.filePath(QStringLiteral("blank%1.bin").arg(++n));
        EXPECT_EQ(run({"eeprom", "--location", "1-4", "--set-fifo", "--force", "--yes",
                       "--new-serial", "KDR740A1", "--backup", backup, "--json"}),
                  c.status)
            << c.what << console.err.toStdString();
        // Checked before the next run, because console.json() then answers for that one.
        EXPECT_EQ(console.json()[u"outcome"].toString(), QString::fromLatin1(c.outcome)) << c.what;
        ASSERT_EQ(run({"eeprom", "--location", "1-4", "--json"}), kExitPass) << c.what;
        const QJsonObject held = console.json()[u"eeprom"].toObject();
        EXPECT_EQ(held[u"size"].toInteger(), c.size) << c.what;
        EXPECT_EQ(held[u"blank"].toBool(), c.size == 0) << c.what;
        // After a refusal there is no serial or channel type to look at.
        if (c.size == 0)
            continue;
        EXPECT_EQ(held[u"serial"].toString(), u"KDR740A1") << c.what;
        EXPECT_EQ(held[u"channels"][0][u"type"].toString(), u"245 FIFO") << c.what;
    }
}

// Here the chip already has contents, and neither --force nor --yes gets past the refusal.
TEST_F(BringUpCommandTest, ANewSerialIsOnlyForABlankChip) {
    boards("READY1,location=1-1");
    EXPECT_EQ(run({"eeprom", "-s", "READY1", "--set-fifo", "--force", "--yes", "--new-serial",
                   "KDR740A1", "--backup", dir.filePath(QStringLiteral("ready.bin")), "--json"}),
              kExitFail);
    EXPECT_EQ(console.json()[u"outcome"].toString(), u"refused");
    EXPECT_TRUE(console.json()[u"message"].toString().contains(u"only onto a blank EEPROM"));
}

// Two boards are present, so the location alone decides which is opened. The one at 1-4 has no
// serial and is the only one given a pattern, so a pass shows that the right board was reached.
TEST_F(BringUpCommandTest, ABoardCommandFindsItsChipByLocationOrSaysNoneIsThere) {
    boards("BLANK1,serial=none,location=1-4,pattern=counter8,rate=5;OTHER1,location=1-5");
    EXPECT_EQ(
        run({"check", "--location", "1-4", "--pattern", "counter8", "--bytes", "10000", "--json"}),
        kExitPass)
        << console.err.toStdString();
    // The count is exact: the check ends at the --bytes limit even though the board goes on
    // sending.
    EXPECT_EQ(console.json()[u"figures"][u"checked"].toInteger(), 10000);
    // An empty location is a board error, kExitBoard, and not a failed check. Without --json the
    // reason is read from standard error.
    EXPECT_EQ(run({"check", "--location", "1-9", "--bytes", "1"}), kExitBoard);
    EXPECT_TRUE(console.err.contains("no chip at 1-9")) << console.err.toStdString();
    // The command's view of the bus ends with it.
    ASSERT_EQ(run({"list", "--json"}), kExitPass);
    // Both boards must be back in the list, although the commands before it named a single
    // location.
    EXPECT_EQ(console.json()[u"devices"].toArray().size(), 2);
}

} // namespace
} // namespace kdr740::cli

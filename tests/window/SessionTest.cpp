// FIFO OPEN / FIFO CLOSE / Exit against virtual boards: the log lines, the calls the board
// sees and the enabled states.
#include "WindowFixture.h"

using kdr740::device::VirtualBoardConfig;
namespace VirtualBoards = kdr740::device::VirtualBoards;
using SessionTest = WindowFixture;

namespace {

// Turns UTF-8 literals into the list type that infoLines() is compared with. Expected logs in this
// file end with an empty entry because the log text ends in a newline: "Mode Reset :
// OK\nFifoClose() : OK\n" splits into two texts and one empty rest.
QStringList lines(std::initializer_list<const char *> texts) {
    QStringList out;
    for (const char *t : texts)
        out << QString::fromUtf8(t);
    return out;
}

// Calls up to and including the last one of the opening sequence; the worker's own follow.
std::vector<std::string> openingCalls(const std::vector<std::string> &calls) {
    std::vector<std::string> out;
    for (const auto &c : calls) {
        // rfind with position 0 can match only at the start, so this is a prefix test. The opening
        // sequence sets 65535 and the worker 32768, so the number in the prefix is what tells the
        // two FT_SetUSBParameters calls apart. Changing either size in the program means looking
        // at this line again.
        if (c.rfind("FT_SetUSBParameters(32768", 0) == 0)
            break;
        out.push_back(c);
    }
    return out;
}

} // namespace

// With no board registered the count call still succeeds, so the log has the information block
// with nothing between its two rules, and then the failed open. The newline code is 10 although
// the open failed: the box starts at "0x0a" and is read whatever the result of the open.
TEST_F(SessionTest, NoDeviceListsNothingAndFailsTheOpen) {
    TForm2 &w = open();
    w.RadioButton1->setChecked(true);
    // The handler is called directly with a null sender, which works whether or not the button is
    // enabled. Tests that expect an entry in errors go through a click on the button instead.
    w.Button_FIFOOpenClick(nullptr);
    EXPECT_EQ(infoLines(),
              lines({"FT_CreateDeviceInfoList OK", "-------information----------",
                     "-----------------", "FT_OPEN_BY_SERIAL_NUMBER : NG", "FifoOpen() : NG", ""}));
    EXPECT_EQ(guardStates(), kReady);
    EXPECT_EQ(w.newlineCodeValue(), 10);
    EXPECT_EQ(w.recvThreadValue(), nullptr);
}

// Unset fields show the virtual board's defaults. The 19-character serial is listed as its first
// 15 characters, which is what a 16-byte field holds beside its terminator. The id is printed as
// two halves: 0x0403ABCD becomes 0403_ABCD, and 0 becomes 0000_0000.
TEST_F(SessionTest, ListsEveryBoardWithItsDetails) {
    VirtualBoards::add({.serial = "FT000001"});
    VirtualBoards::add(
        {.serial = "A123456789012345678", .description = "Second", .id = 0x0403ABCD});
    VirtualBoards::add({.serial = "Z", .description = "No ids", .id = 0});
    TForm2 &w = open();
    w.RadioButton2->setChecked(true);
    // A serial that no board has makes the open fail right after the listing, so no worker starts
    // and the whole log can be compared.
    w.Edit_SERIAL->setText(QStringLiteral("nothing"));
    w.Button_FIFOOpenClick(nullptr);
    EXPECT_EQ(infoLines(),
              lines({"FT_CreateDeviceInfoList OK", "-------information----------", "No: 0",
                     "   SerialNumber:    FT000001", "   Description:     Virtual FIFO board",
                     "   VID_PID:           0403_6014", "No: 1",
                     "   SerialNumber:    A12345678901234", "   Description:     Second",
                     "   VID_PID:           0403_ABCD", "No: 2", "   SerialNumber:    Z",
                     "   Description:     No ids", "   VID_PID:           0000_0000",
                     "-----------------", "FT_OPEN_BY_SERIAL_NUMBER : NG", "FifoOpen() : NG", ""}));
}

// Two listing failures are tried in turn. A board whose details cannot be read is left out but
// keeps its index, so the second board is still "No: 1". When the count itself fails, its OK line
// is missing and the block is empty, yet the open by serial number succeeds.
TEST_F(SessionTest, ListingFailuresSkipQuietlyAndTheOpenIsStillTried) {
    VirtualBoards::add({.serial = "HIDDEN", .failing = {"FT_GetDeviceInfoDetail"}});
    VirtualBoards::add({.serial = "SHOWN"});
    TForm2 &w = open();
    w.RadioButton2->setChecked(true);
    w.Edit_SERIAL->setText(QStringLiteral("none"));
    w.Button_FIFOOpenClick(nullptr);
    EXPECT_EQ(infoLines(),
              lines({"FT_CreateDeviceInfoList OK", "-------information----------", "No: 1",
                     "   SerialNumber:    SHOWN", "   Description:     Virtual FIFO board",
                     "   VID_PID:           0403_6014", "-----------------",
                     "FT_OPEN_BY_SERIAL_NUMBER : NG", "FifoOpen() : NG", ""}));

    // The first half's boards must go, or HIDDEN and SHOWN would still be registered in the second
    // half.
    resetBoards();
    VirtualBoards::add({.serial = "FT1", .failing = {"FT_CreateDeviceInfoList"}});
    w.Memo->clear();
    w.Edit_SERIAL->setText(QStringLiteral("FT1"));
    w.Button_FIFOOpenClick(nullptr);
    // Only the first three lines matter here; the lines of the configuration steps follow them
    // because this open succeeds.
    EXPECT_EQ(infoLines().mid(0, 3), lines({"-------information----------", "-----------------",
                                            "FT_OPEN_BY_SERIAL_NUMBER : OK"}));
    w.Button_FIFOCloseClick(nullptr);
}

// Runs a whole open and close in each mode with a fresh board and window. The two modes differ in
// the log line and in the second argument of FT_SetBitMode, 0x40 against 0x00; the other steps
// must be the same.
TEST_F(SessionTest, SuccessfulOpenInEachModeConfiguresTheBoard) {
    struct Case {
        bool sync;
        const char *modeLine;
        const char *modeCall;
    } cases[] = {{true, "FT_SetBitMode(Sync-FIFO Mode) : OK", "FT_SetBitMode(0x00,0x40)"},
                 {false, "FT_SetBitMode(Async-FIFO Mode) : OK", "FT_SetBitMode(0x00,0x00)"}};
    for (const auto &c : cases) {
        auto board = boardAndWindow();
        TForm2 &w = *window;
        (c.sync ? w.RadioButton1 : w.RadioButton2)->setChecked(true);
        w.Button_FIFOOpenClick(nullptr);
        // The listing of one board takes seven lines: the OK line, the opening rule, four lines
        // for the board and the closing rule. mid(7) therefore starts at the open line. The texts
        // are compared letter by letter, and the success line of the USB parameters is spelled
        // differently from its failure line.
        EXPECT_EQ(infoLines().mid(7), lines({"FT_OPEN_BY_SERIAL_NUMBER : OK", c.modeLine,
                                             "FT_SetLatencyTimer : OK", "FT_SetUSBParameterse : OK",
                                             "FT_SetFlowControl : OK", "FifoOpen() : OK", ""}));
        // The worker is already running and adds calls of its own, so the full list depends on
        // timing. openingCalls() cuts it down to the part whose order is fixed.
        EXPECT_EQ(openingCalls(board->calls()),
                  (std::vector<std::string>{"FT_OpenEx", c.modeCall, "FT_SetLatencyTimer(2)",
                                            "FT_SetUSBParameters(65535,4096)",
                                            "FT_SetFlowControl(0x0100,0x10,0x13)"}));
        EXPECT_EQ(guardStates(), kOpen);
        EXPECT_NE(w.recvThreadValue(), nullptr);
        EXPECT_NE(w.ftHandleValue(), nullptr);

        // Emptying the log first lets the lines of the close be compared alone.
        w.Memo->clear();
        w.Button_FIFOCloseClick(nullptr);
        EXPECT_EQ(infoLines(), lines({"Mode Reset : OK", "FifoClose() : OK", ""}));
        EXPECT_EQ(guardStates(), kReady);
        // Closing goes back to the ready state without touching the chosen mode, so the operator
        // can open again at once.
        EXPECT_EQ(c.sync, w.RadioButton1->isChecked());
        EXPECT_EQ(w.recvThreadValue(), nullptr);
        EXPECT_EQ(w.ftHandleValue(), nullptr);
        EXPECT_FALSE(board->isOpen());
        EXPECT_EQ(board->calls().back(), "FT_Close");
        // Each case needs a single board. A board left over from the previous case would add four
        // lines to the listing, and the open line would move from index 7 to 11.
        window.reset();
        resetBoards();
    }
}

// The EEPROM is read once the chip is open; only a chip kept out of 245 FIFO mode gets a
// line, after the step lines. The open goes on either way.
TEST_F(SessionTest, AnEepromOutOfFifoModeGetsOneLineBeforeTheResult) {
    using kdr740::device::EepromKind;
    const QString advice =
        QStringLiteral("FIFO modes pass no data until it is set (kdr740-fifo eeprom --set-fifo)");
    // Two kinds leave the log as it is: a chip set to FIFO mode and one without an EEPROM. The
    // blank and the UART kinds differ in their first words but share the same advice.
    struct Case {
        EepromKind eeprom;
        QString line; // empty: none
    } cases[] = {
        {EepromKind::Fifo, QString()},
        {EepromKind::None, QString()},
        {EepromKind::Uart, "EEPROM: channel A is UART, not 245 FIFO; " + advice},
        {EepromKind::Blank, "EEPROM: blank, so channel A is UART, not 245 FIFO; " + advice},
    };
    for (const auto &c : cases) {
        kdr740::device::VirtualBoardConfig config;
        config.eeprom = c.eeprom;
        auto board = boardAndWindow(config);
        window->RadioButton1->setChecked(true);
        window->Button_FIFOOpenClick(nullptr);
        // Async or sync makes no difference to the EEPROM line, so one mode is enough here. The
        // list is built in log order: the step lines, then the optional line, then the result and
        // the empty rest.
        QStringList expected{"FT_OPEN_BY_SERIAL_NUMBER : OK", "FT_SetBitMode(Sync-FIFO Mode) : OK",
                             "FT_SetLatencyTimer : OK", "FT_SetUSBParameterse : OK",
                             "FT_SetFlowControl : OK"};
        if (!c.line.isEmpty())
            expected << c.line;
        expected << "FifoOpen() : OK"
                 << "";
        // The kind is printed as its enum number, since the log alone would not say which row
        // failed.
        EXPECT_EQ(infoLines().mid(7), expected) << int(c.eeprom);
        EXPECT_EQ(guardStates(), kOpen);
        window->Button_FIFOCloseClick(nullptr);
        window.reset();
        resetBoards();
    }
}

// Both refusals come from the board's denied setting, so the open step itself fails. The
// explanation stands between the NG line of that step and the final result.
TEST_F(SessionTest, AnOpenRefusedForAReasonTheUserCanFixSaysWhatToDo) {
    using kdr740::device::OpenFailure;
    const struct {
        OpenFailure denied;
        const char *says;
    } cases[] = {
        {OpenFailure::NoPermission, "This user may not open the chip: install the udev rules "
                                    "(packaging/udev, see the README) and plug the chip in again."},
        {OpenFailure::Busy, "The chip is in use: another program has it open, or a kernel driver "
                            "will not let go of it; close that program and try again."},
    };
    for (const auto &c : cases) {
        VirtualBoardConfig config{.serial = "FT1"};
        config.denied = c.denied;
        boardAndWindow(config);
        TForm2 &w = *window;
        w.RadioButton2->setChecked(true);
        w.Button_FIFOOpenClick(nullptr);
        const QStringList log = infoLines();
        // Counting four lines from the end makes the check independent of how long the listing
        // before them is.
        EXPECT_EQ(log.mid(log.size() - 4),
                  lines({"FT_OPEN_BY_SERIAL_NUMBER : NG", c.says, "FifoOpen() : NG", ""}));
        EXPECT_EQ(guardStates(), kReady);
    }
}

// Each row makes one step fail. The steps after it must not run, the result is NG and no worker
// starts, but a chip that was already opened stays open and its handle is kept.
TEST_F(SessionTest, AFailedStepEndsTheSequenceAndLeavesTheBoardOpenUntilExit) {
    struct Case {
        const char *failing;
        const char *lastLine;
        // The count includes the failing call itself. For FT_SetLatencyTimer it is 2, the mode
        // call and the failing one, so with FT_OpenEx the board has seen three calls.
        std::size_t callsMade; // after FT_OpenEx
    } cases[] = {
        {"FT_OpenEx", "FT_OPEN_BY_SERIAL_NUMBER : NG", 0},
        {"FT_SetBitMode", "FT_SetBitMode(Async-FIFO Mode) : NG", 1},
        {"FT_SetLatencyTimer", "FT_SetLatencyTimer : NG", 2},
        {"FT_SetUSBParameters", "FT_SetUSBParameters : NG", 3},
        {"FT_SetFlowControl", "FT_SetFlowControl : NG", 4},
    };
    for (const auto &c : cases) {
        auto board = boardAndWindow({.serial = "FT1", .failing = {c.failing}});
        TForm2 &w = *window;
        w.RadioButton2->setChecked(true);
        w.Button_FIFOOpenClick(nullptr);
        const QStringList log = infoLines();
        EXPECT_EQ(log.mid(log.size() - 3), lines({c.lastLine, "FifoOpen() : NG", ""})) << c.failing;
        EXPECT_EQ(guardStates(), kReady) << c.failing;
        EXPECT_EQ(w.recvThreadValue(), nullptr);
        const bool opened = std::string(c.failing) != "FT_OpenEx";
        EXPECT_EQ(board->isOpen(), opened) << c.failing;
        if (opened) {
            // An exact count is possible here because no worker was started that could add calls.
            EXPECT_EQ(board->calls().size(), 1 + c.callsMade) << c.failing;
            EXPECT_NE(w.ftHandleValue(), nullptr) << c.failing;
        }

        // Only Exit closes a board left open.
        board->setFailing(c.failing, false);
        w.Memo->clear();
        w.Button_EXITClick(nullptr);
        if (opened) {
            EXPECT_EQ(infoLines(), lines({"Mode Reset : OK", "FifoClose() : OK", ""}));
        }
        EXPECT_FALSE(board->isOpen());
        EXPECT_EQ(w.ftHandleValue(), nullptr);
        window.reset();
        resetBoards();
    }
}

// Decimal and hexadecimal texts are accepted, with the prefixes 0x, x and $, a sign or leading
// spaces, but not with a trailing space. The value is then cut to a signed byte: 300 is 0x12C,
// which leaves 0x2C or 44; 0xff gives -1; -246 gives 10. Decimal 2147483648 no longer fits a
// signed 32-bit number and is rejected, while 0xFFFFFFFF passes as a bit pattern.
TEST_F(SessionTest, NewlineCodeTextsAndTheirValues) {
    TForm2 &w = open();
    w.RadioButton1->setChecked(true);
    struct Case {
        const char *text;
        // The order of the rows matters, because one window serves them all. The row "0xFFFFFFFF"
        // leaves -1, which the rejected rows after it must not change; "-246" then shows that a
        // new value is taken again.
        int value; // for rejected texts: the value that stays
        bool accepted;
    } cases[] = {
        {"0x0d", 13, true},        {"13", 13, true},   {"+13", 13, true},
        {"x0d", 13, true},         {"0X0d", 13, true}, {"  $0D", 13, true},
        {"0x0a", 10, true},        {"0x00", 0, true},  {"0", 0, true},
        {"300", 44, true},         {"-1", -1, true},   {"0xff", -1, true},
        {"0xFFFFFFFF", -1, true},  {"", -1, false},    {"0x", -1, false},
        {"13h", -1, false},        {"CR", -1, false},  {"--1", -1, false},
        {"2147483648", -1, false}, {"13 ", -1, false}, {"-246", 10, true},
        {"X0d", 13, true},
    };
    for (const auto &c : cases) {
        errors.clear();
        w.ComboBox_kaich->setEditText(QString::fromUtf8(c.text));
        // No board is registered, so the open fails every time and the button stays enabled for
        // the next row.
        w.Button_FIFOOpen->click();
        EXPECT_EQ(w.newlineCodeValue(), c.value) << c.text;
        if (c.accepted) {
            EXPECT_TRUE(errors.isEmpty()) << c.text;
        } else {
            // An ASSERT, because the next check reads errors[0], which must exist.
            ASSERT_EQ(errors.size(), 1) << c.text;
            EXPECT_TRUE(errors[0].contains(QStringLiteral("'%1'").arg(QString::fromUtf8(c.text))))
                << errors[0].toStdString();
        }
    }
}

// The text is rejected only after the board is open and the worker runs, and neither is undone.
// The newline code keeps its starting value 0, not the 10 that the box offers at first.
TEST_F(SessionTest, RejectedNewlineCodeKeepsTheSessionThatOpened) {
    auto board = boardAndWindow();
    TForm2 &w = *window;
    w.RadioButton1->setChecked(true);
    w.ComboBox_kaich->setEditText(QStringLiteral("13h"));
    w.Button_FIFOOpen->click();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(guardStates(), kOpen);
    EXPECT_TRUE(board->isOpen());
    EXPECT_NE(w.recvThreadValue(), nullptr);
    EXPECT_EQ(w.newlineCodeValue(), 0);
}

TEST_F(SessionTest, CloseGoesOnWhenTheModeResetFails) {
    auto board = boardAndWindow();
    TForm2 &w = *window;
    w.RadioButton2->setChecked(true);
    w.Button_FIFOOpenClick(nullptr);
    // Set after the open, because the opening sequence uses the same call and would stop there.
    board->setFailing("FT_SetBitMode", true);
    w.Memo->clear();
    w.Button_FIFOCloseClick(nullptr);
    // The failed mode reset is logged, but the close that follows it still runs and succeeds.
    EXPECT_EQ(infoLines(), lines({"Mode Reset : NG", "FifoClose() : OK", ""}));
    EXPECT_FALSE(board->isOpen());
    EXPECT_EQ(guardStates(), kReady);
}

// The buttons go back to ready even when the close reports a failure, while the handle is cleared
// only by a close that succeeds.
TEST_F(SessionTest, FailedCloseStillSwitchesBackAndKeepsTheHandle) {
    auto board = boardAndWindow();
    TForm2 &w = *window;
    w.RadioButton2->setChecked(true);
    w.Button_FIFOOpenClick(nullptr);
    // Kept to check that the window still holds this very handle after the failed close, not just
    // some handle.
    const FT_HANDLE handle = w.ftHandleValue();
    board->setFailing("FT_Close", true);
    w.Memo->clear();
    w.Button_FIFOCloseClick(nullptr);
    EXPECT_EQ(infoLines(), lines({"Mode Reset : OK", "FifoClose() : NG", ""}));
    EXPECT_EQ(guardStates(), kReady);
    EXPECT_EQ(w.ftHandleValue(), handle);

    // The device layer lets go of a chip even when its close fails, so Exit finds the
    // kept handle stale.
    w.Memo->clear();
    w.Button_EXITClick(nullptr);
    EXPECT_EQ(infoLines(), lines({"Mode Reset : NG", "FifoClose() : NG", ""}));
    EXPECT_FALSE(board->isOpen());
}

// One window opens and closes two boards in turn. Exit then has no handle left to work with, so
// both of its steps fail, just as in a window that never opened a board.
TEST_F(SessionTest, ExitAfterACloseNeverReusesTheClosedHandle) {
    auto board = boardAndWindow();
    TForm2 &w = *window;
    w.RadioButton2->setChecked(true);
    w.Button_FIFOOpenClick(nullptr);
    w.Button_FIFOCloseClick(nullptr);
    // Another board now open must not be touched by Exit.
    auto other = VirtualBoards::add({.serial = "OTHER"});
    w.Edit_SERIAL->setText(QStringLiteral("OTHER"));
    w.Button_FIFOOpenClick(nullptr);
    w.Button_FIFOCloseClick(nullptr);
    w.Memo->clear();
    w.Button_EXITClick(nullptr);
    EXPECT_EQ(infoLines(), lines({"Mode Reset : NG", "FifoClose() : NG", ""}));
    EXPECT_TRUE(w.exitDone());
}

// Exit on an open session must also end the worker, so the thread pointer is checked along with
// the log. The lines are the same as those of FIFO CLOSE; the difference is in the enabled states,
// which stay as they were.
TEST_F(SessionTest, ExitWhileOpenStopsTheWorkerBeforeClosing) {
    auto board = boardAndWindow();
    TForm2 &w = *window;
    w.RadioButton2->setChecked(true);
    w.Button_FIFOOpenClick(nullptr);
    w.Memo->clear();
    w.Button_EXITClick(nullptr);
    EXPECT_EQ(w.recvThreadValue(), nullptr);
    EXPECT_EQ(infoLines(), lines({"Mode Reset : OK", "FifoClose() : OK", ""}));
    EXPECT_FALSE(board->isOpen());
    EXPECT_EQ(guardStates(), kOpen); // Exit switches nothing
}

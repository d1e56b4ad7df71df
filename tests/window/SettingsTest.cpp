// The default serial number from SET.INF and the serial field that FIFO OPEN uses.
#include "ProfileReader.h"
#include "WindowFixture.h"

#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using SettingsTest = WindowFixture;

namespace {

// This text takes the place of a serial number whenever none could be read, not just when the file
// is absent: a file without a NO entry under [SERIAL] gives it too. It also ends up in SerialNo.
const QString kMissing = QStringLiteral("SET.INFがありません");
// The two spaces at the end belong to the text; the serial number is appended directly.
const QString kComment = QStringLiteral("KDR-470 Default SERIAL # is  ");

// What stands in the current directory under the name SET.INF.
enum class Settings { None, File, NamedPipe, LinkToDevZero, Folder };

// Replaces whatever the previous case left under the name. QFile::remove takes away a file, a pipe
// or the link itself, and rmdir an empty folder; either may find nothing to do, so their results
// are ignored. A failing ASSERT leaves this helper only, and the calling test goes on.
void placeSettings(Settings kind, const QByteArray &content) {
    QFile::remove(QStringLiteral("SET.INF"));
    QDir().rmdir(QStringLiteral("SET.INF"));
    switch (kind) {
    case Settings::None:
        break;
    case Settings::File: {
        QFile file(QStringLiteral("SET.INF"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
        break;
    }
    case Settings::NamedPipe:
        // A pipe without a writer blocks a plain open for reading, which is the hang this case
        // looks for.
        ASSERT_EQ(mkfifo("SET.INF", 0600), 0);
        break;
    case Settings::LinkToDevZero:
        // Reading from here never ends and never meets a newline, so the reader has to stop by
        // itself.
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), QStringLiteral("SET.INF")));
        break;
    case Settings::Folder:
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("SET.INF")));
        break;
    }
}

// Should the window wait for a writer on the pipe, one comes after a while with a serial
// number, so that the case fails naming it instead of hanging.
class PipeRescue {
public:
    // The future is taken from done_ while thread_ is being initialised, so done_ must already
    // exist at that point.
    PipeRescue()
        : thread_([done = done_.get_future()] {
              // Ready means that the destructor has run and the window did not hang; the thread
              // then ends without touching the pipe.
              if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
                  return;
              // With O_NONBLOCK the open fails at once if nobody is reading, so this thread cannot
              // get stuck on the pipe itself.
              const int fd = ::open("SET.INF", O_WRONLY | O_NONBLOCK);
              if (fd < 0)
                  return;
              const char text[] = "[SERIAL]\nNO=WAITED-ON-THE-PIPE\n";
              // The terminating NUL of the array is left out, so the pipe carries text only.
              [[maybe_unused]] const auto written = ::write(fd, text, sizeof text - 1);
              ::close(fd);
          }) {}
    // Setting the value wakes the thread before its ten seconds are over. The join must follow,
    // since destroying a std::thread that can still be joined ends the program.
    ~PipeRescue() {
        done_.set_value();
        thread_.join();
    }

private:
    // Must stay declared before thread_: members are initialised in this order, and the thread
    // needs the promise.
    std::promise<void> done_;
    std::thread thread_;
};

} // namespace

TEST_F(SettingsTest, SerialComesFromTheCurrentDirectory) {
    // "X=" and 197 characters make 199, all that fgets puts into a 200-byte buffer. A reader
    // working in such pieces would take the "NO=INJECTED" or "[OTHER]" that follows for a line of
    // its own.
    const QByteArray filler(197, 'x'); // a line longer than 200 characters with it
    // Built by count, because a NUL inside a literal would end the text when it is appended.
    const QByteArray nul(1, '\0');
    // The heading, the first semicolon and the newline add 11 bytes to the limit, so the NO entry
    // starts past what is read and must not be found.
    const QByteArray beyondTheLimit =
        "[SERIAL]\n;" + QByteArray(kdr740::kProfileReadLimit, ';') + "\nNO=BEYOND\n";
    struct Case {
        Settings kind;
        QByteArray content;
        // The expected serial. An entry with nothing after the equals sign counts as found and
        // differs from kMissing. Names match in either case, and quotes around a value are
        // dropped.
        QString serial;
    } cases[] = {
        {Settings::None, "", kMissing},
        {Settings::File, "[SERIAL]\nNO=FT9ABCDE\n", QStringLiteral("FT9ABCDE")},
        {Settings::File, "[SERIAL]\nNO=0000000\n", QStringLiteral("0000000")},
        {Settings::File, "[SERIAL]\nNO=\n", QString()},
        {Settings::File, "[serial]\nno = \"FT 1\"\n", QStringLiteral("FT 1")},
        {Settings::File, "[OTHER]\nNO=x\n", kMissing},
        {Settings::File, "", kMissing},
        // A long line is one line, whatever it holds.
        {Settings::File, "[SERIAL]\nX=" + filler + "NO=INJECTED\nNO=REAL\n",
         QStringLiteral("REAL")},
        {Settings::File, "[SERIAL]\nX=" + filler + "[OTHER]\nNO=REAL\n", QStringLiteral("REAL")},
        {Settings::File, "[SERIAL]\nNO=" + QByteArray(300, '7') + "\n", QString(300, u'7')},
        // Entries are key=value only.
        {Settings::File, "[SERIAL]\nNO:COLON\nNO=REAL\n", QStringLiteral("REAL")},
        {Settings::File, "[SERIAL]\nNO:COLON\n", kMissing},
        // A NUL byte ends its line, not the file.
        {Settings::File, "[SERIAL]\nKEY=" + nul + "\nNO=AB" + nul + "CD\n", QStringLiteral("AB")},
        {Settings::File, beyondTheLimit, kMissing},
        {Settings::NamedPipe, "", kMissing},
        {Settings::LinkToDevZero, "", kMissing},
        {Settings::Folder, "", kMissing},
    };
    for (const auto &c : cases) {
        // Indexed by the enum value, so the order must follow that of Settings.
        static const char *const kKindNames[] = {"none", "file", "named pipe", "link to /dev/zero",
                                                 "folder"};
        const std::string what =
            kKindNames[int(c.kind)] + (": " + c.content.left(300).toStdString());
        placeSettings(c.kind, c.content);
        // Makes sure that the window assigns SerialNo in every case, and that a value left by the
        // case before cannot pass for a result.
        SerialNo = QStringLiteral("stale");
        std::optional<PipeRescue> rescue;
        if (c.kind == Settings::NamedPipe)
            rescue.emplace();
        TForm2 &w = open();
        // Ends the helper as soon as the window is up, so the other checks do not run beside it.
        rescue.reset();
        EXPECT_EQ(w.Edit_SERIAL->text(), c.serial) << what;
        EXPECT_EQ(SerialNo, c.serial) << what;
        EXPECT_EQ(w.Edit_comment->text(), kComment + c.serial) << what;
        EXPECT_FALSE(w.Edit_comment->isEnabled());
        // Both edits show the start of their text, as a text set into an edit does.
        EXPECT_EQ(w.Edit_SERIAL->cursorPosition(), 0) << what;
        EXPECT_EQ(w.Edit_comment->cursorPosition(), 0) << what;
    }
}

// Both directories hold a settings file, and the current directory changes before the window is
// opened. The serial must come from the directory that is current at that moment.
TEST_F(SettingsTest, AnotherCurrentDirectoryIsRead) {
    QTemporaryDir other;
    writeSettings("[SERIAL]\nNO=HERE\n");
    writeSettings("[SERIAL]\nNO=THERE\n", other.path());
    QDir::setCurrent(other.path());
    TForm2 &w = open();
    EXPECT_EQ(SerialNo, QStringLiteral("THERE"));
    EXPECT_EQ(w.Edit_SERIAL->text(), QStringLiteral("THERE"));
}

// SerialNo follows each change of the field, by typing, by Backspace and by clear() from code. The
// last one matters to other tests, which set the field from code before they open a board. The
// comment keeps the serial read from the file.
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

// The serial field is matched exactly and does not mean "any board". With FT1 alone the open must
// fail; once a board with the same empty serial is added, that one is opened.
TEST_F(SettingsTest, EmptySerialOpensOnlyABoardWithAnEmptySerial) {
    kdr740::device::VirtualBoards::add({.serial = "FT1"});
    TForm2 &w = open();
    w.RadioButton2->setChecked(true);
    w.Edit_SERIAL->clear();
    w.Button_FIFOOpenClick(nullptr);
    // Going on from an open session would start a second worker over the first.
    ASSERT_TRUE(w.Memo->toPlainText().contains(QStringLiteral("FT_OPEN_BY_SERIAL_NUMBER : NG")))
        << "an empty serial opened the board FT1";
    ASSERT_EQ(guardStates(), kReady);

    auto empty = kdr740::device::VirtualBoards::add({.serial = ""});
    w.Button_FIFOOpenClick(nullptr);
    EXPECT_TRUE(empty->isOpen());
    w.Button_FIFOCloseClick(nullptr);
}

/*
 * Sends one text or byte sequence to the board and, if a reply is expected, waits for it up to the
 * timeout. Both arguments are turned into bytes before the board is opened, so one that cannot be
 * encoded costs no board session. While the run receives, its callback feeds ReplyWatch, which
 * ends the wait through run.done() at the first match. The run is closed before its outcome is
 * judged and printed.
 */
#include "Commands.h"

#include "BoardRun.h"
#include "Console.h"
#include "ExitStatus.h"
#include "Report.h"
#include "ShiftJis.h"
#include "StopSignals.h"

#include <QRegularExpression>

namespace kdr740::cli {

namespace {

// What one TEXT argument means as bytes: Shift-JIS text, or hex with --hex ("48 69",
// "4869", "48:69"). Empty optional with the reason when it cannot be sent.
std::optional<QByteArray> bytesOf(const QString &text, bool hex, QString &why) {
    if (hex) {
        QString digits = text;
        // Separators go wherever they stand, so "48:69" and "4 869" both become "4869".
        digits.remove(QRegularExpression(QStringLiteral("[\\s:,]")));
        static const QRegularExpression hexDigits(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
        // An odd count such as "486" is refused, and so is text made only of separators, since the
        // pattern alone would accept no digits at all.
        if (digits.isEmpty() || !hexDigits.match(digits).hasMatch()) {
            why = QStringLiteral("'%1' is not bytes in hex (two digits each)").arg(text);
            return std::nullopt;
        }
        return QByteArray::fromHex(digits.toLatin1());
    }
    const ShiftJisResult encoded = encodeShiftJis(text);
    if (encoded.unencodable) {
        why = notInShiftJis(*encoded.unencodable);
        return std::nullopt;
    }
    return encoded.bytes;
}

// Keeps what came back, and finds the expected bytes in it as it grows.
class ReplyWatch {
public:
    explicit ReplyWatch(QByteArray expected) : expected_(std::move(expected)) {}

    // True once the expected bytes have come.
    bool add(const std::uint8_t *bytes, std::uint32_t count) {
        // A reply may be split between two chunks, so the search goes back by one byte less than
        // its length. With 100 bytes kept and 4 expected it starts at 97, where a match can use
        // three old bytes and one new.
        const qsizetype from = std::max<qsizetype>(0, received_.size() - expected_.size() + 1);
        if (received_.size() < kKeptBytes)
            received_.append(reinterpret_cast<const char *>(bytes),
                             std::min<qsizetype>(count, kKeptBytes - received_.size()));
        // Empty expected bytes mean that no reply was asked for. A search for them would match at
        // once, so they are skipped.
        if (!found_ && !expected_.isEmpty())
            found_ = received_.indexOf(expected_, from) >= 0;
        return found_;
    }
    bool found() const { return found_; }
    const QByteArray &received() const { return received_; }

private:
    // A reply is a line or a few; a board that streams instead must not fill the memory.
    static constexpr qsizetype kKeptBytes = qsizetype(1) << 20;
    const QByteArray expected_;
    QByteArray received_;
    bool found_ = false;
};

} // namespace

int sendCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals) {
    QString why;
    const auto bytes = bytesOf(invocation.text, invocation.hex, why);
    std::optional<QByteArray> expected;
    // Skipped when the text itself was bad, so that its reason in why is not overwritten.
    if (bytes && invocation.expect)
        expected = bytesOf(*invocation.expect, invocation.hex, why);
    if (!bytes || (invocation.expect && !expected)) {
        if (invocation.json)
            printReport(console, invocation, kExitUsage, {{QStringLiteral("error"), why}});
        console.err(QStringLiteral("kdr740-fifo: ") + why);
        return kExitUsage;
    }

    run::BoardRun run(stopSignals);
    ReplyWatch watch(expected.value_or(QByteArray()));
    // The callback holds references to run and watch, so both must outlive reception. It is set
    // before the board is opened.
    run.onReceived = [&run, &watch](const std::uint8_t *data, std::uint32_t count) {
        if (watch.add(data, count))
            run.done();
    };
    bool sent = false;
    if (run.open(invocation.serial, invocation.syncFifo)) {
        const QString shown =
            invocation.hex ? QStringLiteral("<%1>").arg(QString::fromLatin1(bytes->toHex(' ')))
                           : invocation.text;
        sent = run.send(*bytes, shown, invocation.addCr, invocation.addLf);
        if (sent && expected)
            run.run(wholeMilliseconds(invocation.timeoutSeconds));
    }
    run.close();

    // Without an expected reply, sending alone decides the result.
    const bool answered = !expected || watch.found();
    const int status = boardExitStatus(run, sent && answered ? kExitPass : kExitFail);
    if (invocation.json) {
        QJsonObject object = boardJson(invocation, run, status);
        object.insert(QStringLiteral("sent"), sent);
        // The line ending counts too: "Hi" with both CR and LF gives 4.
        object.insert(QStringLiteral("bytes_sent"),
                      sent ? bytes->size() + invocation.addCr + invocation.addLf : 0);
        if (expected) {
            object.insert(QStringLiteral("expected"), watch.found());
            object.insert(QStringLiteral("received"), escapedText(watch.received()));
            object.insert(QStringLiteral("received_hex"),
                          QString::fromLatin1(watch.received().toHex(' ')));
        }
        printReport(console, invocation, status, object);
    } else if (expected) {
        console.out(QStringLiteral("received: ") + escapedText(watch.received()));
        // A stop or a board failure has a status of its own, so it is not also reported as a late
        // reply.
        if (sent && status == kExitFail)
            console.err(QStringLiteral("kdr740-fifo: the expected reply did not come within %1 s")
                            .arg(invocation.timeoutSeconds));
    }
    reportBoardTrouble(console, run);
    return status;
}

} // namespace kdr740::cli

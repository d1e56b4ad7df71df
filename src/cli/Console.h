// Where a command's output goes: standard output and error, or a test's buffers.
#pragma once

#include <QByteArray>
#include <QString>

namespace kdr740::cli {

class Console {
public:
    virtual ~Console() = default;
    virtual void writeOut(const QByteArray &bytes) = 0;
    virtual void writeErr(const QByteArray &bytes) = 0;
    // A live progress line is drawn only where a person watches.
    virtual bool errIsTerminal() const = 0;
    // Whether a question can be asked, and its answer (a line; empty at the end of input).
    virtual bool canAsk() const = 0;
    virtual QString ask(const QString &question) = 0;

    void out(const QString &line) { writeOut(line.toUtf8() + '\n'); }
    void err(const QString &line) { writeErr(line.toUtf8() + '\n'); }
};

// The process's own standard streams.
class StandardConsole final : public Console {
public:
    void writeOut(const QByteArray &bytes) override;
    void writeErr(const QByteArray &bytes) override;
    bool errIsTerminal() const override;
    bool canAsk() const override;
    QString ask(const QString &question) override;
};

} // namespace kdr740::cli

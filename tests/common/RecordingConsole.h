// A command's standard streams as buffers, with scripted answers to its questions.
#pragma once

#include "Console.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace kdr740::cli::test {

// Output gathers in `out` and `err`, while ask() logs the question and takes its answer from the
// front of `answers`.
class RecordingConsole : public Console {
public:
    void writeOut(const QByteArray &bytes) override { out += bytes; }
    void writeErr(const QByteArray &bytes) override { err += bytes; }
    bool errIsTerminal() const override { return false; }
    bool canAsk() const override { return terminal; }
    QString ask(const QString &question) override {
        questions << question;
        // With the answers used up, a null QString comes back; the question is still logged.
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }

    // Output that is not a JSON object gives an empty one.
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }

    QByteArray out;
    QByteArray err;
    bool terminal = false;
    QStringList answers;
    QStringList questions;
};

} // namespace kdr740::cli::test

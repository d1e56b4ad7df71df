// The received-data view as first built: a plain QPlainTextEdit. Kept only as the baseline the
// benchmark measures the real view against; same class name and API.
#pragma once

#include <QPlainTextEdit>

class RecvView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit RecvView(QWidget *parent = nullptr);

    // Inserts at the very end, whatever the caret or selection, and leaves the caret after
    // it; '\n' is a line break.
    void appendText(QStringView text);
    void appendText(QLatin1StringView text) { appendText(QString(text)); }
    // One line at the end: on a line of its own, starting a new one only when needed.
    void addLine(const QString &line);
    void clear();
    // Paints what is pending now.
    void refresh();

    QString text() const;
    bool isEmpty() const;
    bool endsWithLineBreak() const;
    qint64 characterCount() const;

    qint64 cursorPosition() const;
    void setCursorPosition(qint64 position);
    void select(qint64 start, qint64 end);
    bool hasSelection() const;

signals:
    // After each refresh; lets tests see what every pass showed.
    void refreshed();
    // After each paint of the text; lets benchmarks time what reached the screen.
    void painted();

protected:
    void paintEvent(QPaintEvent *event) override;
};

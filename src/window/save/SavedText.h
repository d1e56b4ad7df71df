// Text to be saved, frozen when the operator chose Save As: the writing thread reads it while
// the view goes on changing.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

namespace kdr740 {

class SavedText {
public:
    // Gets consecutive pieces of the text in UTF-8, each with the number of characters it
    // holds; returns false to stop.
    using Take = std::function<bool(QByteArrayView utf8, qint64 characters)>;

    virtual ~SavedText() = default;
    // In UTF-16 units, as the view counts.
    virtual qint64 length() const = 0;
    // Pieces end only between whole characters.
    virtual void encode(const Take &take) const = 0;
};

// A text of its own.
std::unique_ptr<SavedText> savedText(QString text);

} // namespace kdr740

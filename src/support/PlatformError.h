#pragma once

#include <QString>

#include <stdexcept>

namespace kdr740 {

// A failure the platform reports by exception (as opposed to the device steps, which log
// OK/NG); shown in the application's error box.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString &message() const { return message_; }

private:
    QString message_;
};

} // namespace kdr740

// The application's one way of showing an exception: an error box captioned with the
// application title. Tests install their own sink.
#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace kdr740 {

using ErrorSink = std::function<void(const QString &message)>;

void showException(const QString &message);
// Message of whatever was thrown; empty for something that is not an exception.
QString describeException(std::exception_ptr error);
// Runs `handler`; anything it throws is shown and swallowed, so the event loop goes on.
void runGuarded(const std::function<void()> &handler);
// Returns the previous sink; a null sink restores the message box.
ErrorSink setErrorSink(ErrorSink sink);

} // namespace kdr740

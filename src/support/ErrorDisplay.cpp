/*
 * Turns whatever a handler throws into text and passes it to one process-wide sink, or to a modal
 * message box while that sink is empty.
 */
#include "ErrorDisplay.h"

#include "AppInfo.h"
#include "PlatformError.h"

#include <QApplication>
#include <QMessageBox>

namespace kdr740 {

namespace {
ErrorSink &sink() {
    static ErrorSink current;
    return current;
}
} // namespace

void showException(const QString &message) {
    if (sink()) {
        sink()(message);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QString::fromUtf8(kApplicationTitle),
                          message);
}

QString describeException(std::exception_ptr error) {
    try {
        // Rethrowing gives access to the type. PlatformError comes before its base class, so its
        // QString is used as it is instead of what() being decoded in the local encoding.
        std::rethrow_exception(error);
    } catch (const PlatformError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QString();
    }
}

void runGuarded(const std::function<void()> &handler) {
    try {
        handler();
    } catch (...) {
        showException(describeException(std::current_exception()));
    }
}

ErrorSink setErrorSink(ErrorSink sink_) {
    ErrorSink previous = std::move(sink());
    sink() = std::move(sink_);
    return previous;
}

} // namespace kdr740

// Entry point: one window, one message loop; whatever escapes start-up is shown in the
// application's error box and the program still ends with 0.
#include "AppInfo.h"
#include "DisplayCheck.h"
#include "ErrorDisplay.h"
#include "FormFont.h"
#include "RecvViewAccessible.h"
#include "SettingsOffDisk.h"
#include "test_main.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Exceptions that a handler lets escape are shown and the loop goes on.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            kdr740::showException(kdr740::describeException(std::current_exception()));
            return false;
        }
    }
};

} // namespace

int main(int argc, char *argv[]) {
    // Without a display Qt aborts inside its constructor; no error box can be shown either.
    const QString noDisplay = kdr740::missingDisplay(argc, argv);
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "kdr740-fifo-term: %s\n", qPrintable(noDisplay));
        return 1;
    }
    std::unique_ptr<Application> app;
    try {
        app = std::make_unique<Application>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("kdr740-fifo-term"));
        QApplication::setOrganizationName(QStringLiteral("KDR-740"));
        // Lets the desktop match the window to its menu entry and icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kdr740.FifoTerm"));
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("io.github.kdr740.FifoTerm")));
        kdr740::provideFormFont();
        kdr740::keepQtSettingsOffDisk();
        installRecvViewAccessible();
        std::unique_ptr<TForm2> window = TForm2::create();
        window->move(0, 0);
        window->show();
        QApplication::exec();
    } catch (...) {
        const QString message = kdr740::describeException(std::current_exception());
        if (app)
            kdr740::showException(message);
        else
            std::fprintf(stderr, "kdr740-fifo-term: %s\n", qPrintable(message));
    }
    return 0;
}

// The README's pictures of the Link Check window, taken from the real windows: the demo's
// faulty counter32 board, FIFO OPEN, Link Check on counter32 for a few seconds, then the
// window grabbed as it is on screen. Run under a virtual X display by scripts/screenshots.sh.
//
//   kdr740-screenshots OUT_FOLDER
#include "LinkCheckWindow.h"
#include "test_main.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kdr740-screenshots OUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QFile settings(QStringLiteral("SET.INF"));
    if (!settings.open(QIODevice::WriteOnly))
        return 1;
    settings.write("[SERIAL]\nNO=FAULTY1\n");
    settings.close();

    auto window = TForm2::create();
    window->show();
    window->ComboBox_kaich->setEditText(QStringLiteral("0x0a"));
    window->Button_FIFOOpenClick(nullptr);
    for (QAction *action : window->Memo_rcv->actions())
        if (action->text() == QStringLiteral("Link Check..."))
            action->trigger();
    auto *check = window->findChild<kdr740::LinkCheckWindow *>();
    if (!check)
        return 1;
    check->patternBox()->setCurrentText(QStringLiteral("counter32"));
    check->resize(1000, 620);

    QTimer::singleShot(6000, &app, [&] {
        check->refresh();
        QCoreApplication::processEvents();
        const bool saved = check->grab().save(out + QStringLiteral("/link-check.png"));
        window->Button_FIFOCloseClick(nullptr);
        app.exit(saved ? 0 : 1);
    });
    return app.exec();
}

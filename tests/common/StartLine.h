// The receive worker's start line, and a wait for it that fails at once, showing the view,
// when the worker's first line is something else.
#pragma once

#include "Ftrecv1.h"
#include "RecvView.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <gtest/gtest.h>

// As the view shows it.
inline const QString kStartLine = ft_recv::kStartLine + u'\n';

// Serves hand-overs until the worker's first line stands in `view` after `from` (the drain's
// status error may come before it), then checks that it is the start line.
inline ::testing::AssertionResult startLineShown(const RecvView &view, qsizetype from = 0,
                                                 int ms = kdr740::testing::kWaitMs) {
    static const QString kDrainError = QStringLiteral("FT_GetStatus ERROR(1)\n");
    auto firstLines = [&] {
        QString text = view.text().mid(from);
        return text.startsWith(kDrainError) ? text.mid(kDrainError.size()) : text;
    };
    auto shown = [&] { return view.text().left(400).toStdString(); };
    QElapsedTimer clock;
    clock.start();
    while (!firstLines().contains(u'\n')) {
        if (clock.hasExpired(ms))
            return ::testing::AssertionFailure()
                   << "the receive worker showed no line within " << ms << " ms; the view holds \""
                   << shown() << '"';
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    if (firstLines().startsWith(kStartLine))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected the start line \"" << ft_recv::kStartLine.toStdString()
           << "\", the view holds \"" << shown() << '"';
}

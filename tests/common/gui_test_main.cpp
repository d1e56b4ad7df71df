// GoogleTest main for tests that need a QApplication (headless under the offscreen platform).
#include "FormFont.h"
#include "SettingsOffDisk.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // The fonts the program itself provides, so captions are measured as shown.
    kdr740::provideFormFont();
    // As the program does: the file dialogs the tests open write nothing to the home folder.
    kdr740::keepQtSettingsOffDisk();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

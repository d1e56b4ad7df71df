// GoogleTest main for tests that need a QApplication (headless under the offscreen platform).
#include "FormFont.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // The fonts the program itself provides, so captions are measured as shown.
    kdr740::provideFormFont();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

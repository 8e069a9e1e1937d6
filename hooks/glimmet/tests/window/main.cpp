// The monitor window's tests run in one QApplication on Qt's offscreen
// platform, with a fixed font and scale so that sizes and screenshots are
// stable.

#include "archive/archiveSupport.h"
#include "config/iniFileStore.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_SCALE_FACTOR", "1", 0);
    static config::IniFileStore archiveDebug;
    archive::setDebugStore(&archiveDebug);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

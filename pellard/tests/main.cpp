// The widget tests run in one QApplication on Qt's offscreen platform,
// with a fixed font and scale so that sizes and screenshots are stable.

#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/guiMessagePump.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Each test's waiting calls end with it (see gui_test::testScope).
struct TestScopeEnd : ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { gui_test::endTestScope(); }
};

}  // namespace

int main(int argc, char** argv) {
    // Also when the program is only asked for its list of tests.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_SCALE_FACTOR", "1", 0);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    GuiMessagePump pump;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestScopeEnd);
    return RUN_ALL_TESTS();
}

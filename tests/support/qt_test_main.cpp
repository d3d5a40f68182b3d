#include "tests/support/qt_test_main.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/qt/qt_view.h"

namespace {

ui::QtView* g_view = nullptr;

}  // namespace

namespace test_support {

ui::QtView& qt_view() {
    return *g_view;
}

}  // namespace test_support

int main(int argc, char** argv) {
    // No display is needed, not even to list the tests at build time.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    ui::QtView view(argc, argv);
    g_view = &view;
    return RUN_ALL_TESTS();
}

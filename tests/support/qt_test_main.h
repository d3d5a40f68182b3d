#pragma once
// The one Qt window view of a test program that runs under the offscreen platform. The
// program's main() (qt_test_main.cpp) makes it before any test runs.

namespace ui {
class QtView;
}

namespace test_support {

ui::QtView& qt_view();

}  // namespace test_support

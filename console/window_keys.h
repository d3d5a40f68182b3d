#pragma once
// Enter in a tool window: a focused button does what it says; anywhere else the window's main
// action runs, when it may. Shared by the windows that poll until stopped (Monitor, Registers).
//
//   case Qt::Key_Enter:
//       console::press_focused_button_or(this, start_);
//       return;

#include <QPushButton>
#include <QWidget>

namespace console {

inline void press_focused_button_or(QWidget* window, QPushButton* fallback) {
    if (auto* button = qobject_cast<QPushButton*>(window->focusWidget());
        button != nullptr && button->isEnabled()) {
        button->click();
    } else if (fallback->isEnabled()) {
        fallback->click();
    }
}

}  // namespace console

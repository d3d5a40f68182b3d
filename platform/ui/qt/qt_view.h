#pragma once
// The technician's window: a Qt Widgets mirror of the UI model. Every panel becomes a widget
// (a top-level window, or a plain child inside its parent panel), every control a widget at
// its resource geometry. What the user does on screen goes back through the model's user_*()
// entry points and then to the control's callback, as the run-time would deliver it.
//
// This header names no Qt header, so the program's main() and the tests stay toolkit-free.

#include <memory>
#include <string>

#include "platform/ui/model.h"

class QApplication;
class QWidget;

namespace ui {

// A one-line label shortened with "..." keeps its whole text in this property (and tooltip).
inline constexpr const char* kLabelFullTextProperty = "fieldprobe_full_text";

class QtView : public View {
  public:
    // Creates the QApplication; argc and argv must outlive the view, as Qt requires.
    QtView(int& argc, char** argv);
    ~QtView() override;
    QtView(const QtView&) = delete;
    QtView& operator=(const QtView&) = delete;

    void panel_loaded(const Panel& panel) override;
    void panel_discarded(int handle) override;
    void panel_changed(const Panel& panel) override;
    void control_changed(const Panel& panel, const Control& control) override;
    void draw() override;
    void serve_events() override;
    std::string choose_save_file(const std::string& default_name,
                                 const std::string& title) override;
    int run() override;
    void quit(int result) override;
    // A modal message box with the text and an OK button.
    void show_error(const std::string& text) override;
    std::optional<Geometry> screen_area() const override;
    // A modal question with Yes and No, No the default: Enter alone never says yes.
    bool confirm(const std::string& title, const std::string& question) override;
    // A4 pages through Qt's own PDF writer.

    // The widget showing a panel or a control; null when there is none.
    QWidget* panel_widget(int panel) const;
    QWidget* control_widget(int panel, int control) const;

  private:
    class Impl;
    std::unique_ptr<QApplication> app_;  // first in, last out: every widget needs it
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui

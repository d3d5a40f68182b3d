#pragma once
// The user-interface operations that the application calls. Panels are integer handles and
// controls are (panel handle, control id). All text crossing this interface is CP1252 bytes;
// the backends convert at their edge.
//
// One in-memory model (model.h) holds every panel and control value and implements what the
// operations mean; a View (the Qt window, or none for the headless front end) shows the model
// and feeds user events back through dispatch_*().

#include <cstddef>

inline constexpr int EVENT_COMMIT = 1;
inline constexpr int EVENT_LEFT_CLICK = 2;
inline constexpr int EVENT_RIGHT_CLICK = 3;
inline constexpr int EVENT_LEFT_DOUBLE_CLICK = 4;
// A list box's current entry moved by the user (a click, the arrow keys).
inline constexpr int EVENT_VAL_CHANGED = 5;
inline constexpr int EVENT_RIGHT_DOUBLE_CLICK = 6;
inline constexpr int EVENT_CLOSE = 12;
inline constexpr int EVENT_PANEL_SIZE = 36;
inline constexpr int EVENT_PANEL_SIZING = 37;
inline constexpr int EVENT_PANEL_MAXIMIZE = 53;
inline constexpr int EVENT_PANEL_RESTORE = 54;
inline constexpr int EVENT_PANEL_MINIMIZE = 55;

// Attributes (pixels; a child panel's position counts from its parent).
inline constexpr int ATTR_TOP = 532;
inline constexpr int ATTR_WIDTH = 533;
inline constexpr int ATTR_LEFT = 534;
inline constexpr int ATTR_HEIGHT = 540;
inline constexpr int ATTR_FRAME_STYLE = 571;
inline constexpr int ATTR_TITLE = 573;
inline constexpr int ATTR_TITLEBAR_VISIBLE = 577;
// Control attributes a window needs beyond geometry.
inline constexpr int ATTR_DIMMED = 500;        // 1: shown but takes no input
inline constexpr int ATTR_LABEL_TEXT = 501;    // a label's or button's text (string)
inline constexpr int ATTR_TOOLTIP_TEXT = 502;  // string
inline constexpr int ATTR_SHORTCUT_KEY =
    503;  // a key that presses the button anywhere in its window
inline constexpr int ATTR_FIRST_VISIBLE_LINE = 504;  // text box: line scrolled to the top

// Keys for ATTR_SHORTCUT_KEY.
inline constexpr int VAL_ESC_VKEY = 0x1B;

// Results other than success.
inline constexpr int UIE_BAD_HANDLE = -4;
inline constexpr int UIE_BAD_CONTROL = -5;
inline constexpr int UIE_FILE = -11;
inline constexpr int UIE_NO_PANEL = -12;
inline constexpr int UIE_NO_CALLBACK = -13;
inline constexpr int UIE_BAD_VALUE = -14;
inline constexpr int UIE_BAD_ATTRIBUTE = -15;
inline constexpr int UIE_WRONG_KIND = -16;

using CtrlCallbackPtr = int (*)(int panel, int control, int event, void* callback_data,
                                int event_data1, int event_data2);
using PanelCallbackPtr = int (*)(int panel, int event, void* callback_data, int event_data1,
                                 int event_data2);

int LoadPanelAnsi(int parent, const char* file, int resource_id);
int DisplayPanel(int panel);
int HidePanel(int panel);
int DiscardPanel(int panel);

// Text field: its text into buf (cut to size - 1 bytes, always terminated).
int GetCtrlValAnsi(int panel, int control, char* buf, std::size_t size);
// Ring, numeric, switch: the integer; list box: the current item's value.
int GetCtrlValAnsi(int panel, int control, int* value);
// Text field: replaces the text; text box: appends it.
int SetCtrlValAnsi(int panel, int control, const char* text);
// Ring, numeric, switch: sets the integer; list box: makes the item with that value current.
int SetCtrlValAnsi(int panel, int control, int value);
int ResetTextBoxAnsi(int panel, int control, const char* text);
// index -1 appends.
int InsertListItemAnsi(int panel, int control, int index, const char* label, int value);
// index 0 with count -1 removes every item.
int DeleteListItem(int panel, int control, int index, int count);

int GetPanelAttributeAnsi(int panel, int attribute, int* value);
int GetPanelAttributeAnsi(int panel, int attribute, char* buf, std::size_t size);
int SetPanelAttributeAnsi(int panel, int attribute, int value);
int SetPanelAttributeAnsi(int panel, int attribute, const char* text);
int GetCtrlAttributeAnsi(int panel, int control, int attribute, int* value);
int SetCtrlAttributeAnsi(int panel, int control, int attribute, int value);
// ATTR_LABEL_TEXT and ATTR_TOOLTIP_TEXT.
int SetCtrlAttributeAnsi(int panel, int control, int attribute, const char* text);
int GetCtrlAttributeAnsi(int panel, int control, int attribute, char* buf, std::size_t size);

int SetPanelSize(int panel, int height, int width);
int SetPanelPos(int panel, int top, int left);

int RunUserInterface();
int QuitUserInterface(int result);

int SavePanelStateAnsi(int panel, const char* file, int state_index);
int RecallPanelStateAnsi(int panel, const char* file, int state_index);

int SetStdioWindowOptions(int max_lines, int bring_to_front, int show_line_numbers);
int ProcessDrawEvents();
// Serves every pending event of the window, user input included, and returns: what an
// operation calls while it waits, with the controls that must not act meanwhile dimmed.
// Without a window it does nothing.
int ProcessSystemEvents();

// Asks the user for a file to write (a dialog); 1 with the path in `path`, 0 when the user
// declined or there is no window to ask in.
int FileSelectPopupAnsi(const char* default_name, const char* title, char* path, std::size_t size);

// Asks the user a yes-or-no question (a dialog, "No" the default); 1 for yes, 0 for no or when
// there is no window to ask in. Texts in CP1252.
int ConfirmPopup(const char* title, const char* message);

// Calls the control's callback with its callback data as for `event`; result may be null.
int CallCtrlCallback(int panel, int control, int event, int event_data1, int event_data2,
                     int* result);

namespace ui {

class View;

// Sets up the model with the given view (null: headless). Returns 0 on failure, like the
// run-time start-up it stands in for. Calling it again discards every panel first.
int initialize(View* view);

// Calls the panel's callback as for `event` (the Qt view does this for window events).
int CallPanelCallback(int panel, int event, int event_data1, int event_data2, int* result);

}  // namespace ui

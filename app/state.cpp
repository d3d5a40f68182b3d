/*
 * Holds the process-wide panel handles, line settings and text buffers, resets them together, and
 * writes the message box through the handle in main_panel. The three message box functions
 * therefore need main_panel to be set first.
 */
#include "app/state.h"

#include <cstring>
#include <initializer_list>

#include "platform/ui/ui.h"

int main_panel = 0;
int search_panel = 0;
int advanced_settings_panel = 0;
int QD8_panel = 0;
int KV42_panel = 0;
int Bellwick_panel = 0;
int LW3_panel = 0;
int HN6_panel = 0;
int GX4_panel = 0;
int RB9_panel = 0;

int com_port = 0;
int last_status = 0;
int skip_address_line = 0;
double com_timeout = kDefaultComTimeout;
int parity_none = 0;
char text_buffer[kTextBufferSize] = {};
char reply_buffer[kReplyBufferSize] = {};

// Sets the values the definitions above start with, so a new variable needs a line in both places.
// Panel handles are only zeroed; no panel is discarded here.
void reset_shared_state() {
    for (int* handle : {&main_panel, &search_panel, &advanced_settings_panel, &QD8_panel,
                        &KV42_panel, &Bellwick_panel, &LW3_panel, &HN6_panel, &GX4_panel,
                        &RB9_panel}) {
        *handle = 0;
    }
    com_port = 0;
    last_status = 0;
    skip_address_line = 0;
    com_timeout = kDefaultComTimeout;
    parity_none = 0;
    std::memset(text_buffer, 0, sizeof text_buffer);
    std::memset(reply_buffer, 0, sizeof reply_buffer);
}

void message_box_clear() { ResetTextBoxAnsi(main_panel, res::MAIN_MESSAGE_BOX, ""); }

void message_box_replace(const char* text) {
    ResetTextBoxAnsi(main_panel, res::MAIN_MESSAGE_BOX, text);
}

// Setting the value of a text box adds to its end, while the reset used above replaces its
// content.
void message_box_append(const char* text) {
    SetCtrlValAnsi(main_panel, res::MAIN_MESSAGE_BOX, text);
}

#pragma once
// The headless application with one COM port linked to a pseudo-terminal whose master a
// scripted peer plays: what every test of a sensor operation starts from.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/session.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"
#include "tests/support/headless_ui.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace sensor_tests {

using test_support::Bytes;

inline constexpr int kPort = 5;
inline constexpr int kUnlinkedPort = 9;
inline constexpr double kShortTimeout = 0.2;

// The trace lines as a technician reads them, built here from the bytes.
inline std::string hex_line(const char* prefix, const Bytes& bytes, const char* end) {
    std::string line = prefix;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
        line += hex;
    }
    return line + end;
}
inline std::string request_trace(const Bytes& request) {
    return hex_line("PC     --> Sensor: ", request, "\n");
}
inline std::string reply_trace(const Bytes& reply) {
    return hex_line("Sensor --> PC    : ", reply, "\n\n");
}
inline std::string address_line(int address) {
    return "Sensor address: " + std::to_string(address) + "\n\n";
}

inline Bytes request_bytes(unsigned address, unsigned function, unsigned field1, unsigned field2) {
    const auto r = modbus::build_request(address, function, field1, field2);
    return Bytes(r.begin(), r.end());
}

// Presses the one button on `panel` that is bound to `callback`, as a user would.
inline void press(int panel, const char* callback, int event = EVENT_COMMIT) {
    const ui::Panel* p = ui::find_panel(panel);
    ASSERT_NE(p, nullptr);
    int buttons = 0;
    int id = 0;
    for (const ui::Control& c : p->controls) {
        if (c.desc.callback == callback) {
            ++buttons;
            id = c.desc.id;
            EXPECT_EQ(c.desc.kind, ui::ControlKind::kButton) << callback;
        }
    }
    ASSERT_EQ(buttons, 1) << callback << " must be bound to one button of that panel";
    int result = -1;
    ASSERT_EQ(CallCtrlCallback(panel, id, event, 0, 0, &result), 0);
    EXPECT_EQ(result, 0);
}

class SensorFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(test_support::start_headless_ui(), 0);
        link_ = ports_.link(kPort, pty_.slave_path());
        set_main_text(res::MAIN_COMPORT_FIELD, std::to_string(kPort));
        set_main_text(res::MAIN_MODBUS_ADDRESS_FIELD, "1");
        test_support::session().com_timeout = kShortTimeout;
    }

    static void set_main_text(int control, const std::string& text) {
        SetCtrlValAnsi(test_support::session().panels.main, control, text.c_str());
    }
    static std::string text_of(int panel, int control) {
        const ui::Panel* p = ui::find_panel(panel);
        const ui::Control* c = p != nullptr ? p->find(control) : nullptr;
        return c != nullptr ? c->text : "<no such control>";
    }
    static std::string message_box() { return test_support::message_box_text(); }

    test_support::PtyPair pty_;
    test_support::PortFolder ports_;
    std::string link_;  // the COM link our side opens
};

}  // namespace sensor_tests

// The COM port and Modbus address fields as every operation that reads them sees them: a
// field that holds no usable number sends nothing to any port, and says why.

#include "app/main_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/serial/serial.h"
#include "ravo/frame.h"
#include "tests/sensors/sensor_fixture.h"
#include "tests/support/headless_ui.h"

namespace {

using sensor_tests::Bytes;
using sensor_tests::kPort;
using sensor_tests::press;
using sensor_tests::SensorFixture;
using test_support::Script;
using test_support::ScriptedPeer;

struct Operation {
    const char* callback;
    bool on_main_panel;  // else on the KV42 panel
    const char* probe;   // the Ravo command it sends before it needs an address, if any
};

// Every operation that reads the COM port field.
constexpr Operation kOperations[] = {
    {"read_temperature_from_KV42", false, nullptr},
    {"program_new_modbus_address", true, nullptr},
    {"switch_to_modbus_mode", true, "SwitchToModbus!"},
    {"switch_to_ravo_mode", true, "GetFirmwareVersion!"},
};

class MainFields : public SensorFixture {
  protected:
    void run(const Operation& op) {
        const app::Panels& panels = test_support::session().panels;
        press(op.on_main_panel ? panels.main : panels.KV42, op.callback);
    }
};

TEST_F(MainFields, AComPortFieldWithoutAPortNumberSendsNothingInAnyOperation) {
    for (const Operation& op : kOperations) {
        for (const char* text : {"abc", "", "0", "256", "1.5", "5 and more"}) {
            SCOPED_TRACE(std::string(op.callback) + " with COM port field '" + text + "'");
            ScriptedPeer peer(pty_, Script());
            set_main_text(res::MAIN_COMPORT_FIELD, text);
            serial::clear_open_log();
            run(op);
            peer.stop();
            EXPECT_TRUE(serial::open_log().empty()) << "no port may be opened";
            EXPECT_TRUE(peer.received().empty()) << "nothing may reach the line";
            EXPECT_TRUE(message_box().ends_with(kComPortNotANumberText)) << message_box();
        }
    }
}

TEST_F(MainFields, AComPortNumberIsTheOnePortEveryOperationUses) {
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.callback);
        ScriptedPeer peer(pty_, Script());
        set_main_text(res::MAIN_COMPORT_FIELD, " " + std::to_string(kPort) + " ");
        serial::clear_open_log();
        run(op);
        peer.stop();
        ASSERT_FALSE(serial::open_log().empty());
        for (const serial::OpenSettings& open : serial::open_log()) {
            EXPECT_EQ(open.port, kPort);
        }
        EXPECT_FALSE(peer.received().empty());
    }
}

// A port typed for an earlier operation must not stand in for a field that now holds text:
// the keyword would switch a sensor on a port the technician did not name, and the switch
// then be reported as failed.
TEST_F(MainFields, AnEarlierPortIsNotReusedWhenTheFieldNoLongerHoldsOne) {
    {
        const uint16_t reg[] = {12100};
        ScriptedPeer peer(pty_,
                          Script().read_modbus_request().send(modbus::build_read_reply(1, reg)));
        press(test_support::session().panels.KV42, "read_temperature_from_KV42");
        ASSERT_TRUE(peer.wait_done());
    }
    ASSERT_EQ(test_support::session().com_port, kPort);
    set_main_text(res::MAIN_COMPORT_FIELD, "abc");
    ScriptedPeer peer(pty_, Script());
    serial::clear_open_log();
    press(test_support::session().panels.main, "switch_to_ravo_mode");
    peer.stop();
    EXPECT_TRUE(serial::open_log().empty());
    EXPECT_TRUE(peer.received().empty());
    EXPECT_EQ(message_box(), "Switch from Modbus to Ravo communication protocol...\n\n" +
                                 std::string(kComPortNotANumberText));
}

TEST_F(MainFields, AnAddressOutsideZeroTo247SendsNothingInAnyOperation) {
    for (const Operation& op : kOperations) {
        for (const char* text : {"248", "300", "256", "-1", "1.5"}) {
            SCOPED_TRACE(std::string(op.callback) + " with address field '" + text + "'");
            ScriptedPeer peer(pty_, Script());
            set_main_text(res::MAIN_MODBUS_ADDRESS_FIELD, text);
            run(op);
            peer.stop();
            // A Ravo probe carries no address and goes out; no Modbus request may follow.
            Bytes expected;
            if (op.probe != nullptr) {
                const std::string text = op.probe;
                expected = ravo::build_frame(0, 0, Bytes(text.begin(), text.end()));
            }
            EXPECT_EQ(peer.received(), expected);
            EXPECT_NE(message_box().find(kAddressOutOfRangeText), std::string::npos)
                << message_box();
        }
    }
}

TEST(WholeNumber, OnlyAWholeDecimalNumberBetweenBlanksIsOne) {
    const struct {
        const char* text;
        std::optional<long> value;
    } cases[] = {
        {"7", 7},   {" 7 ", 7}, {"+7", 7},  {"-7", -7},  {"0", 0},     {"1.5", {}},
        {"7x", {}}, {"", {}},   {"x7", {}}, {"- 7", {}}, {"0x10", {}}, {"99999999999999999999", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_whole_number(c.text), c.value) << '"' << c.text << '"';
    }
}

}  // namespace

// Programming a new Modbus address, against a peer on a pseudo-terminal: every outcome the
// technician can meet, and the one-shot address-line flag that the operation leaves behind.

#include "app/address_programming.h"

#include <string>

#include "app/main_fields.h"
#include "app/narration.h"
#include "modbus/frame.h"
#include "platform/serial/serial.h"
#include "tests/sensors/sensor_fixture.h"
#include "tests/support/headless_ui.h"
#include "tests/support/write_fault.h"

namespace sensor_tests {
namespace {

using test_support::Script;
using test_support::ScriptedPeer;

const std::string kHeading = "Program new Modbus-Address to sensor using Modbus-Protocol...\n\n";
// The new address said in words closes every confirmed programming.
const std::string kSuccess =
    "Successfully programmed new Modbus address!\n\nThe sensor answers at address 2 from now "
    "on.\n\n";
// Also shown when a reply did arrive but was refused, as for a bad CRC or an echo of another
// register.
const std::string kNoResponse = "Error during programming new address! No response from sensor!";
const std::string kCheckPort = "Error: Please check ComPort and connections to sensor!";
const std::string kCannotOpen = "Error: Cannot open specified ComPort!\n\n";

class AddressProgramming : public SensorFixture {
  protected:
    void SetUp() override {
        SensorFixture::SetUp();
        // New address 2 and the panel's current address 1 are the two addresses in `request_`. The
        // base class runs first, since the panel must exist before its field is set.
        SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_NEW_ADDRESS_FIELD, 2);
    }

    static void press(int event = EVENT_COMMIT) {
        // The qualified name is needed: inside the class this member hides the free function, and
        // an unqualified call would find only the member.
        sensor_tests::press(test_support::session().panels.main, "program_new_modbus_address",
                            event);
    }

    // Address 1, function 6 (write one register), register 4, value 2, then the CRC, low byte
    // first. A sensor that accepts the write echoes these same eight bytes.
    const Bytes request_ = {0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCA};
};

TEST_F(AddressProgramming, IdenticalEchoSucceedsWithoutAnAddressLine) {
    ScriptedPeer peer(pty_, Script().read_modbus_request().send(request_));
    press();
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().at(0), request_);
    EXPECT_EQ(message_box(), kHeading + request_trace(request_) + reply_trace(request_) + kSuccess);
    EXPECT_EQ(test_support::session().last_status, kModbusOk);
    // The operation raises the flag and the complete reply clears it; the failure cases below show
    // it still at 1.
    EXPECT_EQ(test_support::session().skip_address_line, 0);
    // The address field is not updated: the technician changes it when ready.
    EXPECT_EQ(text_of(test_support::session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD), "1");
}

// A good CRC is not enough: an echo of another register and value says the sensor did not take
// the new address asked for. The transcript is that of an echo that failed its check.
TEST_F(AddressProgramming, AnEchoOfAnotherRegisterAndValueIsNoSuccess) {
    const Bytes other = modbus::build_write_single_echo(9, 7, 99);
    ScriptedPeer peer(pty_, Script().read_modbus_request().send(other));
    press();
    EXPECT_EQ(message_box(), kHeading + request_trace(request_) + reply_trace(other) + kNoResponse);
    EXPECT_EQ(test_support::session().last_status, app::Status::kModbusBadReply);
    EXPECT_EQ(test_support::session().last_cause,
              "the reply does not answer the request: the device confirmed register 7, not "
              "register 4 as written.");
}

struct Failure {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    Script script;
    app::Status status;
    // Whether a full-length reply arrived. It decides two expectations: the reply's trace in the
    // transcript, and the address-line flag at 0 instead of 1.
    bool echo_shown;
};

class AddressProgrammingFailure : public AddressProgramming,
                                  public ::testing::WithParamInterface<Failure> {};

TEST_P(AddressProgrammingFailure, SaysNoResponseAndKeepsTheAddressLineFlagUnlessAReplyCame) {
    Bytes bad_crc = request_;
    // Flipping all bits of the last byte turns CA into 35, which gives the same bytes the bad_crc
    // script below sends; the two must be changed together.
    bad_crc.back() ^= 0xFF;
    ScriptedPeer peer(pty_, GetParam().script);
    press();
    EXPECT_EQ(message_box(), kHeading + request_trace(request_) +
                                 (GetParam().echo_shown ? reply_trace(bad_crc) : "") + kNoResponse);
    EXPECT_EQ(test_support::session().last_status, GetParam().status);
    // A complete reply consumes the flag; a reply that never completed leaves it.
    EXPECT_EQ(test_support::session().skip_address_line, GetParam().echo_shown ? 0 : 1);
    EXPECT_FALSE(serial::is_open(kPort));
}

// Five of the eight echo bytes count as no reply at all: same status and same flag as silence.
// Eight bytes with a wrong CRC are a complete reply, so they are shown and consume the flag,
// although the address was not confirmed.
INSTANTIATE_TEST_SUITE_P(
    Sensors, AddressProgrammingFailure,
    ::testing::Values(Failure{"silent", Script().read_modbus_request(), kModbusReadFailed, false},
                      Failure{"cut_short",
                              Script().read_modbus_request().reply_cut_short(
                                  {0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCA}, 5),
                              kModbusReadFailed, false},
                      Failure{"bad_crc",
                              Script().read_modbus_request().send({0x01, 0x06, 0x00, 0x04, 0x00,
                                                                   0x02, 0x49, 0x35}),
                              kModbusBadCrc, true}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

TEST_F(AddressProgramming, PortThatCannotOpenSaysSoThenAsksToCheckThePort) {
    set_main_text(res::MAIN_COMPORT_FIELD, std::to_string(kUnlinkedPort));
    press();
    // No heading here: the transcript starts with the failure to open. Where the port text is not
    // a number, the heading does come first.
    EXPECT_EQ(message_box(), kCannotOpen + kCheckPort);
    EXPECT_EQ(test_support::session().last_status, kModbusCannotOpen);
    EXPECT_EQ(test_support::session().skip_address_line, 1);
}

TEST_F(AddressProgramming, FailedByteWriteAsksToCheckThePort) {
    test_support::WriteFault fault(link_, 6);
    ScriptedPeer peer(pty_, Script().read_bytes(5));
    press();
    // The sixth of eight writes fails, so five bytes reach the peer. The request is not traced, as
    // it did not go out whole.
    EXPECT_EQ(message_box(), kHeading + kCheckPort);
    EXPECT_EQ(test_support::session().last_status, kModbusWriteFailed);
    EXPECT_EQ(test_support::session().skip_address_line, 1);
    EXPECT_FALSE(serial::is_open(kPort));
}

TEST_F(AddressProgramming, PortTextThatIsNoPortNumberSendsNothing) {
    // "0" is a number and "1.5" begins with one, but neither is accepted as a port, nor is "1.5"
    // cut down to port 1.
    for (const char* text : {"none", "0", "1.5"}) {
        SCOPED_TRACE(text);
        set_main_text(res::MAIN_COMPORT_FIELD, text);
        serial::clear_open_log();
        press();
        EXPECT_TRUE(serial::open_log().empty());
        // The exact match in each round also shows that a press starts the transcript afresh
        // rather than adding to the last one.
        EXPECT_EQ(message_box(), kHeading + kComPortNotANumberText);
    }
}

// Address 0 would move every sensor on the line to the new address, and none would answer:
// nothing goes out, and the transcript says why.
TEST_F(AddressProgramming, AddressZeroReachesEverySensorAndIsNotSent) {
    set_main_text(res::MAIN_MODBUS_ADDRESS_FIELD, "0");
    serial::clear_open_log();
    press();
    EXPECT_TRUE(serial::open_log().empty());
    EXPECT_EQ(message_box(), kHeading + kProgramAddressBroadcastText);
}

TEST_F(AddressProgramming, FlagLeftByAFailedSendIsConsumedByTheNextCompleteReply) {
    set_main_text(res::MAIN_COMPORT_FIELD, std::to_string(kUnlinkedPort));
    press();
    ASSERT_EQ(test_support::session().skip_address_line, 1);

    set_main_text(res::MAIN_COMPORT_FIELD, std::to_string(kPort));
    const uint16_t reg[] = {10000};
    const Bytes reply = modbus::build_read_reply(1, reg);
    ScriptedPeer peer(pty_, Script().read_modbus_request().send(reply));
    sensor_tests::press(test_support::session().panels.LW3, "read_temperature_from_LW3");
    // The read's transcript has no address line, because the flag left by the other operation
    // still stands when this reply comes in.
    EXPECT_EQ(message_box(),
              "Reading temperature from LW3 (Register 0) using Modbus-Protocol...\n\n" +
                  request_trace(request_bytes(1, 3, 0, 1)) + reply_trace(reply) +
                  "Successfully read temperature from sensor!");
    EXPECT_EQ(test_support::session().skip_address_line, 0);
}

TEST_F(AddressProgramming, CurrentAddressGoesOutAsTheDeviceNewAddressAsTheValue) {
    set_main_text(res::MAIN_MODBUS_ADDRESS_FIELD, "7");
    // 247 is the highest address a Modbus device can have. It goes into the value field as 00 F7,
    // while 7 stays in the address byte.
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_NEW_ADDRESS_FIELD, 247);
    const Bytes expected = request_bytes(7, 6, 4, 247);
    ScriptedPeer peer(pty_, Script().read_modbus_request().send(expected));
    press();
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().at(0), expected);
}

TEST_F(AddressProgramming, AddressWithoutANumberSendsNothing) {
    set_main_text(res::MAIN_MODBUS_ADDRESS_FIELD, "new");
    serial::clear_open_log();
    press();
    EXPECT_TRUE(serial::open_log().empty());
    EXPECT_EQ(message_box(), kHeading + kAddressNotANumberText);
    // Set as for any exchange that ended without a complete reply.
    EXPECT_EQ(test_support::session().skip_address_line, 1);
    // The port field is taken over even though the address is refused, so the session holds port
    // 7.
    EXPECT_EQ(test_support::session().com_port, kPort);
}

TEST_F(AddressProgramming, OtherEventsChangeNothing) {
    // With known text in the box, even an emptied box would be noticed.
    ResetTextBoxAnsi(test_support::session().panels.main, res::MAIN_MESSAGE_BOX, "kept");
    serial::clear_open_log();
    press(EVENT_LEFT_DOUBLE_CLICK);
    EXPECT_EQ(message_box(), "kept");
    EXPECT_EQ(test_support::session().skip_address_line, 0);
    EXPECT_TRUE(serial::open_log().empty());
}

}  // namespace
}  // namespace sensor_tests

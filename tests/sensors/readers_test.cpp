// The 26 measurement readers, pressed by their buttons, against a peer on a pseudo-terminal.

#include <string>
#include <vector>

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

// The failure texts all share one form; the QD8 ones leave out the address item.
enum class AddressItem { kWithout, kWith };
// Expected wording of a failed read, with the quantity's name placed in the first line. A row that
// names the wrong quantity or address item therefore fails the exact comparison of the message
// box, even when the status is right.
std::string failure_text(const std::string& quantity, AddressItem item) {
    // The address item heads the list when it is there, and the empty string takes its place
    // otherwise. The inner parentheses are needed because + binds tighter than ?:.
    return "\nError during reading " + quantity + " value!\n\nPlease check:\n" +
           (item == AddressItem::kWith ? "- Modbus address\n" : "") +
           "- cable connections to sensor\n- sensor power supply\n- switch sensor to "
           "Modbus-Mode\n\n";
}

// One reader button and what a press of it must do. The three ReaderRow cases with a peer and the
// one with a port that cannot open run once per row, so a new reader is covered by adding a row
// with its panel, field, register and texts.
struct Row {
    const char* callback;
    // Points at the session's handle instead of copying it, because the table is built during
    // static initialization. The tests dereference it when they run, so they see the handle as it
    // is then.
    int* panel;
    int field;
    unsigned reg;
    // Register content before scaling. read_reply casts it to 16 bits, so rows must stay within 0
    // to 65535.
    unsigned raw;       // what the peer answers
    const char* shown;  // what the field then shows
    const char* start;
    const char* success;
    // Goes into the sentence of failure_text, and can differ from the wording of the start and
    // success texts: the QD8 water content rows say "vwc" here.
    const char* failed_quantity;
    AddressItem address_item;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row. A
// failing case is then named by its callback instead of by a dump of the struct's bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.callback;
}

constexpr AddressItem kQd8 = AddressItem::kWithout;
constexpr AddressItem kOther = AddressItem::kWith;

// The raw values pin down each scaling. Temperatures are raw / 100 - 100, so 0 shows -100.00, 9999
// shows -0.01 and 65535 shows 555.35. Water content, permittivity and humidity are raw / 100 (2534
// gives 25.34), and resistance is raw / 10 (65535 gives 6553.5). Times, counts, level and the EC
// values appear as they are. Values from 0x8000 up check that registers are taken as unsigned:
// 0x8000 must show 32768, not a negative number.
const Row kRows[] = {
    {"read_temperature_from_QD8", &test_support::session().panels.QD8, 33, 0, 0, "-100.00",
     "Reading temperature (Register 0) using Modbus-Protocol...\n\n",
     "Successfully read temperature!", "temperature", kQd8},
    {"read_vwc_field1_from_QD8", &test_support::session().panels.QD8, 31, 50, 65535, "655.35",
     "Reading water content from field 1 (Register 50) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 1!", "vwc", kQd8},
    {"read_vwc_field2_from_QD8", &test_support::session().panels.QD8, 28, 51, 1, "0.01",
     "Reading water content from field 2 (Register 51) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 2!", "vwc", kQd8},
    {"read_vwc_field3_from_QD8", &test_support::session().panels.QD8, 25, 52, 2534, "25.34",
     "Reading water content from field 3 (Register 52) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 3!", "vwc", kQd8},
    {"read_vwc_field4_from_QD8", &test_support::session().panels.QD8, 22, 53, 10000, "100.00",
     "Reading water content from field 4 (Register 53) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 4!", "vwc", kQd8},
    {"read_vwc_field5_from_QD8", &test_support::session().panels.QD8, 19, 54, 0, "0.00",
     "Reading water content from field 5 (Register 54) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 5!", "vwc", kQd8},
    {"read_time_field1_from_QD8", &test_support::session().panels.QD8, 16, 60, 0xFFFE, "65534",
     "Reading TDR time from field 1 (Register 60) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 1!", "TDR time", kQd8},
    {"read_time_field2_from_QD8", &test_support::session().panels.QD8, 13, 61, 0, "0",
     "Reading TDR time from field 2 (Register 61) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 2!", "TDR time", kQd8},
    {"read_time_field3_from_QD8", &test_support::session().panels.QD8, 10, 62, 1234, "1234",
     "Reading TDR time from field 3 (Register 62) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 3!", "TDR time", kQd8},
    {"read_time_field4_from_QD8", &test_support::session().panels.QD8, 7, 63, 0x8000, "32768",
     "Reading TDR time from field 4 (Register 63) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 4!", "TDR time", kQd8},
    {"read_time_field5_from_QD8", &test_support::session().panels.QD8, 4, 64, 65535, "65535",
     "Reading TDR time from field 5 (Register 64) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 5!", "TDR time", kQd8},
    {"read_counts_from_KV42", &test_support::session().panels.KV42, 10, 3, 42000, "42000",
     "Reading counts from KVR42 (Register 3) using Modbus-Protocol...\n\n",
     "Successfully read counts from sensor!", "counts", kOther},
    {"read_permittivity_from_KV42", &test_support::session().panels.KV42, 9, 2, 8012, "80.12",
     "Reading permittivity from KVR42 (Register 2) using Modbus-Protocol...\n\n",
     "Successfully read permittivity from sensor!", "permittivity", kOther},
    {"read_vwc_from_KV42", &test_support::session().panels.KV42, 8, 1, 3307, "33.07",
     "Reading water content (VWC) from KVR42 (Register 1) using Modbus-Protocol...\n\n",
     "Successfully read water content from sensor!", "water content", kOther},
    {"read_temperature_from_KV42", &test_support::session().panels.KV42, 7, 0, 0x2F44, "21.00",
     "Reading temperature from KVR42 (Register 0) using Modbus-Protocol...\n\n",
     "Successfully read temperature from sensor!", "temperature", kOther},
    {"read_counts_from_Bellwick", &test_support::session().panels.Bellwick, 8, 3, 65535, "65535",
     "Reading counts from Bellwick (Register 3) using Modbus-Protocol...\n\n",
     "Successfully read counts from sensor!", "counts", kOther},
    {"read_vwc_from_Bellwick", &test_support::session().panels.Bellwick, 7, 1, 99, "0.99",
     "Reading water content (VWC) from Bellwick (Register 1) using Modbus-Protocol...\n\n",
     "Successfully read water content from sensor!", "water content", kOther},
    {"read_temperature_from_Bellwick", &test_support::session().panels.Bellwick, 6, 0, 9999,
     "-0.01", "Reading temperature from Bellwick (Register 0) using Modbus-Protocol...\n\n",
     "Successfully read temperature from sensor!", "temperature", kOther},
    {"read_temperature_from_LW3", &test_support::session().panels.LW3, 3, 0, 10000, "0.00",
     "Reading temperature from LW3 (Register 0) using Modbus-Protocol...\n\n",
     "Successfully read temperature from sensor!", "temperature", kOther},
    {"read_level_from_HN6", &test_support::session().panels.HN6, 3, 0, 1500, "1500",
     "Reading water level from pressure level sensor HN6 (Register 0) using "
     "Modbus-Protocol...\n\n",
     "Successfully read water level from sensor!", "water level", kOther},
    {"read_EC_value_from_GX4", &test_support::session().panels.GX4, 12, 1, 1413, "1413",
     "Reading EC value from sensor GX4 (Register 1) using Modbus-Protocol...\n\n",
     "Successfully read EC value!", "EC", kOther},
    {"read_EC25_from_GX4", &test_support::session().panels.GX4, 11, 2, 65535, "65535",
     "Reading EC25 value from sensor GX4 (Register 2) using Modbus-Protocol...\n\n",
     "Successfully read EC25 value!", "EC25", kOther},
    {"read_temperature_from_GX4", &test_support::session().panels.GX4, 10, 0, 65535, "555.35",
     "Reading temperature from sensor GX4 (Register 0) using Modbus-Protocol...\n\n",
     "Successfully read temperature from sensor!", "temperature", kOther},
    {"read_resistance_from_GX4", &test_support::session().panels.GX4, 3, 10, 65535, "6553.5",
     "Reading resistance from sensor GX4 (Register 10) using Modbus-Protocol...\n\n",
     "Successfully read resistance!", "resistance", kOther},
    {"read_humidity_from_RB9", &test_support::session().panels.RB9, 8, 6, 4567, "45.67",
     "Reading humidity from sensor RB9 (Register 6) using Modbus-Protocol...\n\n",
     "Successfully read humidity from sensor!", "humidity", kOther},
    {"read_temperature_from_RB9", &test_support::session().panels.RB9, 6, 0, 12345, "23.45",
     "Reading temperature from sensor RB9 (Register 0) using Modbus-Protocol...\n\n",
     "Successfully read temperature from sensor!", "temperature", kOther},
};

// Builds the peer's answer for a single register, CRC included. For address 1 and 0x2F44 that is
// 01 03 02 2F 44 A4 47, the frame that KV42TemperatureWorkedExample spells out byte by byte.
Bytes read_reply(uint8_t address, unsigned raw) {
    const uint16_t reg[] = {static_cast<uint16_t>(raw)};
    return modbus::build_read_reply(address, reg);
}

class ReaderRow : public SensorFixture, public ::testing::WithParamInterface<Row> {};

// The complete good path: the request on the wire, the scaled value in the field, the whole
// transcript in its order, the status kept in the session, and the port closed again afterwards.
TEST_P(ReaderRow, GoodReplyShowsTheValueAndTheTranscript) {
    const Row& row = GetParam();
    // Address 1, function 3 (read holding registers), the row's register and a count of one: each
    // button asks for its own register and nothing more.
    const Bytes request = request_bytes(1, 3, row.reg, 1);
    const Bytes reply = read_reply(1, row.raw);
    // The peer has to exist before the button is pressed, since the checks after press expect the
    // exchange to be over by the time it returns.
    ScriptedPeer peer(pty_, Script().read_modbus_request().send(reply));
    press(*row.panel, row.callback);

    // Waits for the peer to finish its script before its record is looked at. It is an ASSERT
    // because reads().at(0) would throw if no request had arrived.
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().at(0), request);
    EXPECT_EQ(text_of(*row.panel, row.field), row.shown);
    // Compares the whole box, so text left from an earlier read, a missing trace or a changed
    // order all fail here.
    EXPECT_EQ(message_box(), row.start + request_trace(request) + reply_trace(reply) +
                                 address_line(1) + row.success);
    EXPECT_EQ(test_support::session().last_status, kModbusOk);
    EXPECT_EQ(test_support::session().com_port, kPort);
    // A reader opens the port for its one exchange and must close it again, so that the next press
    // can open it.
    EXPECT_FALSE(serial::is_open(kPort));
}

// The peer takes the request and never answers, so the read has to end by itself. The transcript
// then goes from the request straight to the failure text, with no reply trace and no address
// line.
TEST_P(ReaderRow, SilentSensorShowsErrorAndTheFailureText) {
    const Row& row = GetParam();
    // An old reading is put in first, to show that a failed read replaces it and does not leave a
    // stale value that looks current.
    SetCtrlValAnsi(*row.panel, row.field, "12.34");
    ScriptedPeer peer(pty_, Script().read_modbus_request());
    press(*row.panel, row.callback);

    EXPECT_EQ(text_of(*row.panel, row.field), "Error");
    EXPECT_EQ(message_box(), row.start + request_trace(request_bytes(1, 3, row.reg, 1)) +
                                 failure_text(row.failed_quantity, row.address_item));
    EXPECT_EQ(test_support::session().last_status, kModbusReadFailed);
    EXPECT_FALSE(serial::is_open(kPort));
}

TEST_P(ReaderRow, BadCrcShowsTheReplyThenTheFailureText) {
    const Row& row = GetParam();
    Bytes reply = read_reply(1, row.raw);
    // Flips the lowest bit of the last byte, which is the high half of the CRC because Modbus
    // sends the low half first. Address, length and data stay intact, so the checksum is the one
    // thing that can cause the refusal: a frame ending in A4 47 would end in A4 46.
    reply.back() ^= 0x01;
    ScriptedPeer peer(pty_, Script().read_modbus_request().send(reply));
    press(*row.panel, row.callback);

    EXPECT_EQ(text_of(*row.panel, row.field), "Error");
    // The damaged reply is still traced, with its address line, so that the technician can see
    // what arrived. The failure text stands where the success text would be.
    EXPECT_EQ(message_box(), row.start + request_trace(request_bytes(1, 3, row.reg, 1)) +
                                 reply_trace(reply) + address_line(1) +
                                 failure_text(row.failed_quantity, row.address_item));
    EXPECT_EQ(test_support::session().last_status, kModbusBadCrc);
}

// No exchange takes place here, so the field ends up empty instead of showing "Error", and the
// list of things to check at the sensor is not added.
TEST_P(ReaderRow, PortThatCannotOpenLeavesTheFieldEmptyAndAddsNoFailureText) {
    const Row& row = GetParam();
    SetCtrlValAnsi(*row.panel, row.field, "12.34");
    set_main_text(res::MAIN_COMPORT_FIELD, std::to_string(kUnlinkedPort));
    press(*row.panel, row.callback);

    EXPECT_EQ(text_of(*row.panel, row.field), "");
    // The box holds this text alone: the start text, which the other failures keep, is gone.
    EXPECT_EQ(message_box(), kCannotOpenComPortText);
    EXPECT_EQ(test_support::session().last_status, kModbusCannotOpen);
    // The session takes over the port number that was typed even though opening it failed.
    EXPECT_EQ(test_support::session().com_port, kUnlinkedPort);
}

// The callback doubles as the test name. GoogleTest requires such names to be unique and made of
// letters, digits and underscores, so two rows cannot share a callback.
INSTANTIATE_TEST_SUITE_P(Sensors, ReaderRow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.callback);
                         });

using Readers = SensorFixture;

// Both frames are written out by hand, so this case does not depend on build_read_reply or
// request_bytes and would notice a mistake that those share with the code under test. Data 2F 44
// is 12100, and 12100 / 100 - 100 gives 21.00. The request asks address 1, function 3, for one
// register from 0, and ends in the CRC 84 0A, low byte first.
TEST_F(Readers, KV42TemperatureWorkedExample) {
    const Bytes reply{0x01, 0x03, 0x02, 0x2F, 0x44, 0xA4, 0x47};
    ScriptedPeer peer(pty_, Script().read_modbus_request().send(reply));
    press(test_support::session().panels.KV42, "read_temperature_from_KV42");
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().at(0), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
    EXPECT_EQ(text_of(test_support::session().panels.KV42, res::KV42_TEMPERATURE), "21.00");
}

// An address as typed in the main panel and the byte that must lead the request.
struct AddressCase {
    const char* text;
    uint8_t byte;
};

// The quotes make the surrounding spaces of a text such as " 12 " visible in the test output.
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class AddressText : public SensorFixture, public ::testing::WithParamInterface<AddressCase> {};

// Spaces around the number and a plus sign are accepted, and both 0 and 247, the ends of the
// accepted range, are sent.
TEST_P(AddressText, GoesOnTheWireAsTyped) {
    set_main_text(res::MAIN_MODBUS_ADDRESS_FIELD, GetParam().text);
    // Address 0 reaches a lone sensor of unknown address, which answers with its own.
    const uint8_t replier = GetParam().byte == 0 ? 5 : GetParam().byte;
    // 0x0102 is 258, which is -97.42 degrees. The rows above compare values, so this test only
    // asks that the field is not empty.
    const Bytes reply = read_reply(replier, 0x0102);
    ScriptedPeer peer(pty_, Script().read_modbus_request().send(reply));
    press(test_support::session().panels.LW3, "read_temperature_from_LW3");
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().at(0), request_bytes(GetParam().byte, 3, 0, 1));
    // The address line shows who answered.
    EXPECT_NE(message_box().find(address_line(replier)), std::string::npos);
    EXPECT_NE(text_of(test_support::session().panels.LW3, res::LW3_TEMPERATURE), "");
}

INSTANTIATE_TEST_SUITE_P(Sensors, AddressText,
                         ::testing::Values(AddressCase{"247", 247}, AddressCase{" 12 ", 12},
                                           AddressCase{"+3", 3}, AddressCase{"0", 0}));

// Numbers no Modbus address can be: their low eight bits would reach another sensor than the
// one typed (300 reaches 44, 256 every sensor on the line).
TEST_F(Readers, AddressOutOfRangeOrNotWholeSendsNothingAndSaysSo) {
    // 248 is the first number past the range, -1 lies below it and 99999999999 does not fit 32
    // bits. "1.5" and " 12 and text" begin with a number but are not whole, and they get this
    // message too, not the one for texts without a number.
    for (const char* text : {"300", "256", "248", "-1", "1.5", " 12 and text", "99999999999"}) {
        SCOPED_TRACE(text);
        set_main_text(res::MAIN_MODBUS_ADDRESS_FIELD, text);
        // Cleared in each round, so that an empty log after the press speaks for this text alone.
        // It shows that the address is checked before the port is opened.
        serial::clear_open_log();
        press(test_support::session().panels.LW3, "read_temperature_from_LW3");
        EXPECT_TRUE(serial::open_log().empty());
        EXPECT_EQ(message_box(), std::string("Reading temperature from LW3 (Register 0) using "
                                             "Modbus-Protocol...\n\n") +
                                     kAddressOutOfRangeText);
        EXPECT_EQ(text_of(test_support::session().panels.LW3, res::LW3_TEMPERATURE), "");
    }
}

TEST_F(Readers, AddressWithoutANumberSendsNothingAndSaysSo) {
    // Nothing here begins with a number: a lone minus sign does not count as one, nor does a digit
    // that follows a letter.
    for (const char* text : {"", "abc", "-", " x1"}) {
        SCOPED_TRACE(text);
        // Refilled in each round, since the press before has emptied the field and the check at
        // the end would otherwise prove nothing.
        SetCtrlValAnsi(test_support::session().panels.GX4, res::GX4_EC, "1413");
        set_main_text(res::MAIN_MODBUS_ADDRESS_FIELD, text);
        serial::clear_open_log();
        press(test_support::session().panels.GX4, "read_EC_value_from_GX4");
        EXPECT_TRUE(serial::open_log().empty());
        EXPECT_EQ(message_box(), std::string("Reading EC value from sensor GX4 (Register 1) using "
                                             "Modbus-Protocol...\n\n") +
                                     kAddressNotANumberText);
        EXPECT_EQ(text_of(test_support::session().panels.GX4, res::GX4_EC), "");
    }
}

TEST_F(Readers, RequestCutOffByAFailedWriteLeavesOnlyTheStartText) {
    SetCtrlValAnsi(test_support::session().panels.KV42, res::KV42_VWC, "33.07");
    // Lets two bytes of the eight-byte request through and fails the third, which is why the
    // peer's script waits for exactly two.
    test_support::WriteFault fault(link_, 3);
    ScriptedPeer peer(pty_, Script().read_bytes(2));
    press(test_support::session().panels.KV42, "read_vwc_from_KV42");
    // Neither a request trace nor the failure text follows, and the field is empty instead of
    // showing "Error": those belong to a request that went out whole.
    EXPECT_EQ(message_box(),
              "Reading water content (VWC) from KVR42 (Register 1) using Modbus-Protocol...\n\n");
    EXPECT_EQ(text_of(test_support::session().panels.KV42, res::KV42_VWC), "");
    EXPECT_EQ(test_support::session().last_status, kModbusWriteFailed);
    EXPECT_EQ(fault.bytes_seen(), 3) << "nothing is written after the failed byte";
    EXPECT_FALSE(serial::is_open(kPort));
}

TEST_F(Readers, PortTextThatIsNoPortNumberSendsNothingAndSaysSo) {
    // 0 and 256 are whole numbers but lie just outside the ports accepted, and "5x" shows that a
    // leading number is not enough.
    for (const char* text : {"COM", "", "1.5", "0", "256", "-3", "5x"}) {
        SCOPED_TRACE(text);
        // The session starts each round with a working port. The empty open log then shows that a
        // bad text does not fall back on the port used last.
        test_support::session().com_port = kPort;
        SetCtrlValAnsi(test_support::session().panels.RB9, res::RB9_HUMIDITY, "45.67");
        set_main_text(res::MAIN_COMPORT_FIELD, text);
        serial::clear_open_log();
        press(test_support::session().panels.RB9, "read_humidity_from_RB9");
        EXPECT_TRUE(serial::open_log().empty());
        EXPECT_EQ(message_box(), std::string("Reading humidity from sensor RB9 (Register 6) using "
                                             "Modbus-Protocol...\n\n") +
                                     kComPortNotANumberText);
        EXPECT_EQ(text_of(test_support::session().panels.RB9, res::RB9_HUMIDITY), "");
    }
}

TEST_F(Readers, OtherEventsChangeNothing) {
    SetCtrlValAnsi(test_support::session().panels.HN6, res::HN6_LEVEL, "77");
    ResetTextBoxAnsi(test_support::session().panels.main, res::MAIN_MESSAGE_BOX, "before");
    serial::clear_open_log();
    // A callback is called for other events on its button as well, and must act on none of these:
    // the field, the message box and the port stay as they were.
    for (int event : {EVENT_LEFT_CLICK, EVENT_LEFT_DOUBLE_CLICK, EVENT_RIGHT_DOUBLE_CLICK}) {
        press(test_support::session().panels.HN6, "read_level_from_HN6", event);
    }
    EXPECT_EQ(text_of(test_support::session().panels.HN6, res::HN6_LEVEL), "77");
    EXPECT_EQ(message_box(), "before");
    EXPECT_TRUE(serial::open_log().empty());
}

// The panel shows the readings of one sensor at a time. Reading again at the same address changes
// one field, while a new address empties the others, so that values of two sensors never stand
// side by side.
TEST_F(Readers, ReadingOneQD8FieldLeavesTheOtherTenOfTheSameSensorAlone) {
    const int qd8 = test_support::session().panels.QD8;
    const std::vector<int> fields{33, 31, 28, 25, 22, 19, 16, 13, 10, 7, 4};
    // Each call has its own peer, which is gone before the next one is made on the same terminal.
    // The lambda returns nothing because ASSERT_TRUE needs a void function, and a failure there
    // leaves the lambda, not the test.
    const auto read_field3 = [&](uint16_t raw) {
        ScriptedPeer peer(pty_, Script().read_modbus_request().send(read_reply(1, raw)));
        press(qd8, "read_vwc_field3_from_QD8");
        ASSERT_TRUE(peer.wait_done());
    };
    // Makes address 1 the sensor on show before the marks are set. Otherwise the next read could
    // count as a change of sensor and clear them.
    read_field3(2534);
    for (int f : fields) {
        if (f != 25) {
            // Each field gets a text of its own, so that a value moved from one field to another
            // would show up as well as one that was cleared.
            SetCtrlValAnsi(qd8, f, ("was " + std::to_string(f)).c_str());
        }
    }
    read_field3(2535);
    for (int f : fields) {
        EXPECT_EQ(text_of(qd8, f), f == 25 ? "25.35" : "was " + std::to_string(f)) << "field " << f;
    }

    // Another address is another sensor: the values of the one before go.
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD, "2");
    // The reply carries address 2 like the request. 2536 shows as 25.36 in field 3, and the marks
    // in the other ten fields must be gone.
    ScriptedPeer peer(pty_, Script().read_modbus_request().send(read_reply(2, 2536)));
    press(qd8, "read_vwc_field3_from_QD8");
    for (int f : fields) {
        EXPECT_EQ(text_of(qd8, f), f == 25 ? "25.36" : "") << "field " << f;
    }
}

}  // namespace
}  // namespace sensor_tests

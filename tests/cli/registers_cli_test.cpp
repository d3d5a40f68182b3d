// `fieldprobe registers read|write` against Modbus slaves that no one here wrote: libmodbus in
// RTU on a pseudo-terminal line, and libmodbus's own Modbus TCP server reached through a
// modbus-tcp:// port folder entry. Every case runs on both; the program runs as a child
// process, as a technician runs it.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "modbus/frame.h"
#include "tests/cli/run_process.h"
#include "tests/support/libmodbus_slave.h"
#include "tests/support/pty_pair.h"
#include "tests/support/pty_relay.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace {

using testing_support::ProcessResult;

// The usage cases below spell this number out as "6" on their command lines. Changing it here
// alone would leave them naming a COM number that is not linked to the test's line, so the check
// that nothing was sent would look at a line the program was never pointed at.
constexpr int kPort = 6;
constexpr int kSlave = 1;
// Sixty-four holding registers make 63 the last one that exists. The exception tests lean on that
// edge: they read two registers from 63, and read or write 64. The JSON write test uses 30 and 31,
// so the table cannot shrink below 32 either.
constexpr test_support::LibmodbusTables kTables{
    .coils = 32, .discrete = 32, .holding = 64, .input = 64};

enum class Link { kRtu, kTcp };

// The result becomes the front part of a test name, as in "RtuCoils", so it has to stay
// alphanumeric to be a valid googletest parameter name.
std::string link_name(Link link) {
    return link == Link::kRtu ? "Rtu" : "Tcp";
}

// COM kPort with one libmodbus slave behind it, holding known values in every table.
class RegistersCommand : public ::testing::Test {
  protected:
    // On RTU the program and libmodbus each open the slave side of their own pseudo-terminal pair,
    // and the relay joins the two, so both pairs must exist before the relay is made. On TCP the
    // port folder entry holds the server's URL instead of a device path. Both branches end with
    // slave_ pointing at the slave that was built, so the rest of the fixture need not know which
    // link is in use.
    void start(Link link) {
        if (link == Link::kRtu) {
            ours_ = std::make_unique<test_support::PtyPair>();
            theirs_ = std::make_unique<test_support::PtyPair>();
            relay_ = std::make_unique<test_support::PtyRelay>(*ours_, *theirs_);
            rtu_ = std::make_unique<test_support::LibmodbusSlave>(theirs_->slave_path(), kSlave,
                                                                  kTables);
            ports_.link(kPort, ours_->slave_path());
            slave_ = rtu_.get();
        } else {
            tcp_ = std::make_unique<test_support::LibmodbusTcpSlave>(kTables);
            ports_.server(kPort, tcp_->url());
            slave_ = tcp_.get();
        }
        // These values are chosen so that a wrong reading shows. 0xFFFE in register 1 is 65534 as
        // u16 but -2 as s16, and registers 2 and 3 differ, so that swapping the words changes the
        // number.
        slave_->set_holding(0, 1234);
        slave_->set_holding(1, 0xFFFE);
        slave_->set_holding(2, 0x0001);  // 2 and 3: a u32 either way round
        slave_->set_holding(3, 0x0002);
        // The float -6.0 is 0xC0C00000, so its high word is 0xC0C0 and its low word 0. The next
        // pair holds the same two words swapped, which lets both word orders be checked against
        // one number.
        slave_->set_holding(4, 0xC0C0);  // 4 and 5: -6.0 high word first
        slave_->set_holding(5, 0x0000);
        slave_->set_holding(6, 0x0000);  // 6 and 7: -6.0 low word first
        slave_->set_holding(7, 0xC0C0);
        slave_->set_holding(8, 0xFFFF);  // 8 and 9: -7 high word first
        slave_->set_holding(9, 0xFFF9);
        slave_->set_input(10, 500);
        slave_->set_input(11, 0x0001);  // 11 and 12: 100000
        slave_->set_input(12, 0x86A0);
        // Coils 2 and 4 are left unset on purpose: the Coils case reads 2 to 5 and expects 0, 1,
        // 0, 1, which would expose an offset of one. The CoilOff write case also needs coil 3 to
        // start on.
        slave_->set_coil(3, true);
        slave_->set_coil(5, true);
        slave_->set_discrete(0, true);
        slave_->set_discrete(2, true);
    }

    // Callers pass the action and its own options; the program and the word "registers" go in
    // front, the port and a half-second time-out behind. Any VALUE in a write therefore stands
    // before the last options. The configuration directory is a temporary one, which keeps
    // settings of the account running the tests out of the result.
    ProcessResult fieldprobe(std::vector<std::string> args) {
        args.insert(args.begin(), {FIELDPROBE_CLI, "registers"});
        args.insert(args.end(), {"--port", std::to_string(kPort), "--timeout", "0.5"});
        return testing_support::run_process(
            args, {{"FIELDPROBE_PORTS", ports_.path()}, {"XDG_CONFIG_HOME", config_.path()}});
    }

    // Members are destroyed in reverse order of declaration: first the slaves, then the relay,
    // then the two pairs it was given, and the port folder last. Moving relay_ above the pairs
    // would destroy them while the relay still exists.
    test_support::PortFolder ports_;
    test_support::TempDir config_;
    std::unique_ptr<test_support::PtyPair> ours_;
    std::unique_ptr<test_support::PtyPair> theirs_;
    std::unique_ptr<test_support::PtyRelay> relay_;
    std::unique_ptr<test_support::LibmodbusSlave> rtu_;
    std::unique_ptr<test_support::LibmodbusTcpSlave> tcp_;
    // Points into rtu_ or tcp_ and owns nothing. It is null until start() has run, so each derived
    // fixture calls start() from SetUp().
    test_support::LibmodbusTablesServed* slave_ = nullptr;
};

// The name is appended to the link's name to form the test name, so it must be alphanumeric and
// differ from the others in its list. The expected output is the whole of stdout: register, tab,
// value and newline for each value.
struct ReadCase {
    const char* name;
    std::vector<std::string> args;
    const char* out;
};

class RegistersRead : public RegistersCommand,
                      public ::testing::WithParamInterface<std::tuple<Link, ReadCase>> {
  protected:
    // googletest builds a new fixture for each case, so the slave starts from the same tables each
    // time, and the request count checked below belongs to this case's single run.
    void SetUp() override { start(std::get<0>(GetParam())); }
};

TEST_P(RegistersRead, PrintsOneLinePerValue) {
    // The address is spelled out here, while the write tests and the JSON tests leave it out and
    // still reach the slave as unit 1. Between them both ways of naming the device are covered.
    std::vector<std::string> args = {"read", "--address", "1"};
    const ReadCase& c = std::get<1>(GetParam());
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = fieldprobe(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Reading value by value would print the same lines, so only the slave's own count shows that
    // a block goes out as one request. For two u32 values that is a single read of four registers.
    EXPECT_EQ(slave_->requests(), 1) << "one request for the whole block";
}

// The count is in values, not registers. U32Several asks for two u32 from register 2 and so covers
// 2 to 5, and its second line is labelled 4. Registers 2 and 3 give 0x00010002 = 65538 with the
// high word first and 0x00020001 = 131073 with the low word first. Registers 8 and 9 give
// 0xFFFFFFF9 = -7, or 0xFFF9FFFF = -393217 when swapped. Registers 4 and 5 read as u32 give
// 0xC0C00000 = 3233808384.
const ReadCase kReads[] = {
    {"HoldingU16", {"--register", "0", "--count", "2"}, "0\t1234\n1\t65534\n"},
    {"HoldingS16", {"--register", "0", "--count", "2", "--format", "s16"}, "0\t1234\n1\t-2\n"},
    {"HoldingHex", {"--register", "0", "--format", "hex"}, "0\t0x04D2\n"},
    {"U32HighFirst", {"--register", "2", "--format", "u32"}, "2\t65538\n"},
    {"U32LowFirst",
     {"--register", "2", "--format", "u32", "--word-order", "low-first"},
     "2\t131073\n"},
    {"S32HighFirst", {"--register", "8", "--format", "s32"}, "8\t-7\n"},
    {"S32LowFirst",
     {"--register", "8", "--format", "s32", "--word-order", "low-first"},
     "8\t-393217\n"},
    {"U32Several",
     {"--register", "2", "--count", "2", "--format", "u32"},
     "2\t65538\n4\t3233808384\n"},
    {"F32HighFirst", {"--register", "4", "--format", "f32"}, "4\t-6\n"},
    {"F32LowFirst", {"--register", "6", "--format", "f32", "--word-order", "low-first"}, "6\t-6\n"},
    {"InputRegisters", {"--table", "input", "--register", "10", "--count", "1"}, "10\t500\n"},
    {"InputU32", {"--table", "input", "--register", "11", "--format", "u32"}, "11\t100000\n"},
    {"Coils", {"--table", "coils", "--register", "2", "--count", "4"}, "2\t0\n3\t1\n4\t0\n5\t1\n"},
    {"DiscreteInputs",
     {"--table", "discrete", "--register", "0", "--count", "3"},
     "0\t1\n1\t0\n2\t1\n"},
};

// Combine pairs each of the two links with each of the 14 cases, giving 28 tests. A case added to
// kReads thus runs on both links without further work.
INSTANTIATE_TEST_SUITE_P(Libmodbus, RegistersRead,
                         ::testing::Combine(::testing::Values(Link::kRtu, Link::kTcp),
                                            ::testing::ValuesIn(kReads)),
                         [](const auto& info) {
                             return link_name(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

// The two argument lists hold what follows the action word, --register included. The read list may
// cover more than the write did, to show that neighbours kept their values.
struct WriteCase {
    const char* name;
    std::vector<std::string> write;  // after "write --register R"
    const char* says;                // what the device confirmed
    std::vector<std::string> read;   // reads the written part back
    const char* back;
};

class RegistersWrite : public RegistersCommand,
                       public ::testing::WithParamInterface<std::tuple<Link, WriteCase>> {
  protected:
    void SetUp() override { start(std::get<0>(GetParam())); }
};

// What was written reads back through the device, in the layout the format and word order
// put on the wire (the hex read-backs show the words as they lie).
TEST_P(RegistersWrite, TheDeviceConfirmsAndReadsBack) {
    // The write and the read are two separate runs of the program, so the second can know the
    // value only from the slave. A write that was confirmed but never stored would pass the first
    // half and fail here.
    const WriteCase& c = std::get<1>(GetParam());
    std::vector<std::string> args = {"write"};
    args.insert(args.end(), c.write.begin(), c.write.end());
    const ProcessResult w = fieldprobe(args);
    EXPECT_EQ(w.exit_code, 0) << w.err;
    EXPECT_EQ(w.out, c.says);
    args = {"read"};
    args.insert(args.end(), c.read.begin(), c.read.end());
    const ProcessResult r = fieldprobe(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.back);
}

// Reading back in another format shows the words themselves. The float 2.5 is 0x40200000, so with
// the low word first register 26 holds 0x0000 and 27 holds 0x4020. 0xBEEF comes back as 48879 in
// the default u16. OneCoil reads 9 to 11 to show that only coil 10 changed, and CoilOff clears a
// coil that start() had set, since one that was already off would prove nothing.
const WriteCase kWrites[] = {
    {"OneRegister",
     {"--register", "20", "4321"},
     "register 20 set to 4321\n",
     {"--register", "20"},
     "20\t4321\n"},
    {"OneRegisterHex",
     {"--register", "20", "0xBEEF", "--format", "hex"},
     "register 20 set to 0xBEEF\n",
     {"--register", "20"},
     "20\t48879\n"},
    {"SeveralSigned",
     {"--register", "21", "--format", "s16", "-5", "7"},
     "2 registers written from 21\n",
     {"--register", "21", "--count", "2", "--format", "s16"},
     "21\t-5\n22\t7\n"},
    {"U32HighFirst",
     {"--register", "24", "65538", "--format", "u32"},
     "2 registers written from 24\n",
     {"--register", "24", "--count", "2", "--format", "hex"},
     "24\t0x0001\n25\t0x0002\n"},
    {"F32LowFirst",
     {"--register", "26", "2.5", "--format", "f32", "--word-order", "low-first"},
     "2 registers written from 26\n",
     {"--register", "26", "--count", "2", "--format", "hex"},
     "26\t0x0000\n27\t0x4020\n"},
    {"OneCoil",
     {"--table", "coils", "--register", "10", "1"},
     "coil 10 set to 1\n",
     {"--table", "coils", "--register", "9", "--count", "3"},
     "9\t0\n10\t1\n11\t0\n"},
    {"SeveralCoils",
     {"--table", "coils", "--register", "12", "1", "0", "1", "1"},
     "4 coils written from 12\n",
     {"--table", "coils", "--register", "12", "--count", "4"},
     "12\t1\n13\t0\n14\t1\n15\t1\n"},
    {"CoilOff",
     {"--table", "coils", "--register", "3", "0"},
     "coil 3 set to 0\n",
     {"--table", "coils", "--register", "3"},
     "3\t0\n"},
};

INSTANTIATE_TEST_SUITE_P(Libmodbus, RegistersWrite,
                         ::testing::Combine(::testing::Values(Link::kRtu, Link::kTcp),
                                            ::testing::ValuesIn(kWrites)),
                         [](const auto& info) {
                             return link_name(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

class RegistersOnEitherLink : public RegistersCommand, public ::testing::WithParamInterface<Link> {
  protected:
    void SetUp() override { start(GetParam()); }
};

// Register 63 exists and 64 does not, so the two-register read fails as a whole, and the empty
// stdout shows that no value is printed for the half that exists. Exit code 1 marks a request the
// device refused, as against 2 for a command line that was never sent.
TEST_P(RegistersOnEitherLink, ARegisterBeyondTheMappingIsNamedAsException2) {
    const ProcessResult r = fieldprobe({"read", "--register", "63", "--count", "2"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("exception 2: the register does not exist"), std::string::npos) << r.err;

    const ProcessResult w = fieldprobe({"write", "--register", "64", "1"});
    EXPECT_EQ(w.exit_code, 1);
    EXPECT_NE(w.err.find("exception 2:"), std::string::npos) << w.err;
}

TEST_P(RegistersOnEitherLink, JsonHoldsTheRequestTheBytesAndTheValues) {
    const ProcessResult r =
        fieldprobe({"read", "--register", "0", "--count", "2", "--format", "s16", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The ordered type keeps the keys as they stand in the text, which the comparison of key order
    // below needs. The plain json type would sort them by name.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) {
        keys.push_back(key);
    }
    // The key list is compared whole and in order, so adding, dropping or moving a key in the
    // output fails here. Keys without a value for this action, such as "error" after a good read,
    // still appear.
    EXPECT_EQ(keys, (std::vector<std::string>{"port", "address", "action", "table", "register",
                                              "count", "format", "word_order", "request", "reply",
                                              "values", "confirmed", "ok", "error"}));
    EXPECT_EQ(j["port"], kPort);
    EXPECT_EQ(j["table"], "holding");
    EXPECT_EQ(j["format"], "s16");
    EXPECT_EQ(j["word_order"], "high-first");
    // Values are written as JSON strings, formatted as in the plain output, so register 1 shows
    // "-2" under s16.
    EXPECT_EQ(j["values"].dump(), R"([{"register":0,"value":"1234"},{"register":1,"value":"-2"}])");
    EXPECT_EQ(j["ok"], true);
    EXPECT_TRUE(j["error"].is_null());
    // The RTU request reads as unit 1, function 3, start 0, count 2, then the CRC. The reply
    // carries a byte count of 4 and the words 04D2 and FFFE, the 1234 and -2 seen in the values.
    const std::string request = j["request"];
    const std::string reply = j["reply"];
    if (GetParam() == Link::kRtu) {
        EXPECT_EQ(request, "01 03 00 00 00 02 C4 0B");
        EXPECT_EQ(reply, "01 03 04 04 D2 FF FE 9B 4A");
    } else {
        // The MBAP header (transaction, protocol 0, length 6 and 7, unit 1), then the PDU.
        EXPECT_TRUE(request.ends_with(" 00 00 00 06 01 03 00 00 00 02")) << request;
        // The request is 12 bytes, 7 of header and 5 of PDU. Each prints as two digits and a
        // space, less the last space, which makes 35 characters. The first two bytes, the
        // transaction number, are not fixed by the test; it only requires the reply to repeat
        // them.
        EXPECT_EQ(request.size(), 12 * 3 - 1);
        EXPECT_TRUE(reply.ends_with(" 00 00 00 07 01 03 04 04 D2 FF FE")) << reply;
        EXPECT_EQ(reply.substr(0, 5), request.substr(0, 5)) << "the transaction is answered";
    }

    const ProcessResult w = fieldprobe({"write", "--register", "30", "7", "8", "--json"});
    ASSERT_EQ(w.exit_code, 0) << w.err;
    // Here the plain json type is used, so dump() gives the keys in alphabetical order: "count"
    // stands before "register" however the program ordered them.
    const nlohmann::json written = nlohmann::json::parse(w.out);
    EXPECT_EQ(written["action"], "write");
    EXPECT_EQ(written["count"], 2);
    EXPECT_EQ(written["confirmed"].dump(), R"({"count":2,"register":30})");
}

// With --json a failure is still reported as a document on stdout, next to exit code 1. The reply
// must not be empty, because an exception is an answer from the device and its bytes are kept.
TEST_P(RegistersOnEitherLink, JsonOfAnExceptionSaysWhy) {
    const ProcessResult r = fieldprobe({"read", "--register", "64", "--json"});
    EXPECT_EQ(r.exit_code, 1);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["values"].size(), 0U);
    EXPECT_NE(j["error"].get<std::string>().find("exception 2"), std::string::npos) << r.out;
    EXPECT_FALSE(j["reply"].get<std::string>().empty());
}

INSTANTIATE_TEST_SUITE_P(Libmodbus, RegistersOnEitherLink,
                         ::testing::Values(Link::kRtu, Link::kTcp),
                         [](const auto& info) { return link_name(info.param); });

// Whatever is wrong on the command line, no byte reaches the line: the pty's far end stays
// silent.
struct UsageCase {
    // Everything after the word "registers", the port included, since some cases are about leaving
    // it out. The other field is a fragment that stderr must contain, not the whole message.
    std::vector<std::string> args;
    const char* says;
};

class RegistersUsage : public ::testing::TestWithParam<UsageCase> {
  protected:
    void SetUp() override { ports_.link(kPort, line_.slave_path()); }

    // Bytes that came out on the line, waiting no longer than the program took.
    std::string sent() const {
        // Called after the program has exited, so whatever it wrote is already waiting and a poll
        // of zero milliseconds is enough. The loop asks for POLLIN itself, because a line whose
        // other side has closed can also wake poll with a hang-up and no data.
        pollfd p{line_.master_fd(), POLLIN, 0};
        std::string bytes;
        char buffer[256];
        while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
            const ssize_t n = ::read(line_.master_fd(), buffer, sizeof buffer);
            // A read from the master side can fail once no one holds the slave side open. That is
            // taken as the end of the data, and the bytes gathered so far are returned.
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    test_support::PtyPair line_;
    test_support::PortFolder ports_;
    test_support::TempDir config_;
};

// The cases sit on the edges of the limits. A read holds 125 registers, so 126 u16 values are
// refused, and so are 63 f32 values, which need 126 registers where 62 need 124. Two registers
// from 65535 would run past the last one, and 1e40 is beyond the range of a 32-bit float.
TEST_P(RegistersUsage, ExitsWithTwoAndSendsNothing) {
    std::vector<std::string> args = {FIELDPROBE_CLI, "registers"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ProcessResult r = testing_support::run_process(
        args, {{"FIELDPROBE_PORTS", ports_.path()}, {"XDG_CONFIG_HOME", config_.path()}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sent(), "");
}

// The port is given in every case where it is not the mistake, so that nothing but the
// mistake stops the request.
INSTANTIATE_TEST_SUITE_P(
    Registers, RegistersUsage,
    ::testing::Values(
        UsageCase{{"peek", "--port", "6", "--register", "0"}, "read or write"},
        UsageCase{{"read", "--port", "6"}, "needs --port N and --register R"},
        UsageCase{{"read", "--register", "0"}, "needs --port N and --register R"},
        UsageCase{{"read", "--port", "6", "--register", "0", "--format", "f16"}, "--format takes"},
        UsageCase{{"read", "--port", "6", "--register", "0", "--table", "outputs"},
                  "--table takes"},
        UsageCase{{"read", "--port", "6", "--register", "0", "--word-order", "big"},
                  "--word-order takes"},
        UsageCase{{"read", "--port", "6", "--register", "0", "--count", "0"}, "--count"},
        UsageCase{{"read", "--port", "6", "--register", "0", "--count", "126"}, "1 to 125 values"},
        UsageCase{{"read", "--port", "6", "--register", "0", "--count", "63", "--format", "f32"},
                  "1 to 62 values"},
        UsageCase{{"read", "--port", "6", "--register", "65536"}, "--register"},
        UsageCase{{"read", "--port", "6", "--register", "65535", "--count", "2"},
                  "Registers run from 0 to 65535"},
        UsageCase{{"read", "--port", "6", "--register", "0", "--table", "coils", "--format", "u32"},
                  "holds bits"},
        UsageCase{{"read", "--port", "6", "--register", "0", "--address", "0"}, "--address"},
        UsageCase{{"read", "--port", "6", "--register", "0", "5"}, "takes no VALUE"},
        UsageCase{{"write", "--port", "6", "--register", "0"}, "needs a VALUE"},
        UsageCase{{"write", "--port", "6", "--register", "0", "--table", "input", "5"},
                  "cannot be written"},
        UsageCase{{"write", "--port", "6", "--register", "0", "--count", "2", "5", "6"},
                  "takes no --count"},
        UsageCase{{"write", "--port", "6", "--register", "0", "70000"}, "70000 is not"},
        UsageCase{{"write", "--port", "6", "--register", "0", "1", "2", "x"}, "x is not"},
        UsageCase{{"write", "--port", "6", "--register", "0", "--table", "coils", "2"},
                  "A coil is 0 or 1"},
        UsageCase{{"write", "--port", "6", "--register", "65535", "1", "2"},
                  "Registers run from 0 to 65535"},
        UsageCase{{"write", "--port", "6", "--register", "0", "--format", "f32", "1e40"},
                  "1e40 is not"}));

// The folder is empty, so COM9 leads nowhere. The command line itself is correct, which is why the
// exit code is 1 and not the 2 of a usage error, and the message has to name the port.
TEST(RegistersCommandLine, APortThatDoesNotOpenFailsWithItsReason) {
    const test_support::PortFolder ports;
    const ProcessResult r = testing_support::run_process(
        {FIELDPROBE_CLI, "registers", "read", "--port", "9", "--register", "0"},
        {{"FIELDPROBE_PORTS", ports.path()}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("COM9"), std::string::npos) << r.err;
}

// One value more than a single write can carry: 124 registers against 123. COM9 is not linked
// either, yet the exit code is 2, which shows that the size is checked before the port is opened;
// otherwise the run would fail with 1 as in the test above.
TEST(RegistersCommandLine, AWriteOfMoreThanOneRequestHoldsIsRefused) {
    const test_support::PortFolder ports;
    std::vector<std::string> args = {FIELDPROBE_CLI, "registers", "write", "--port", "9",
                                     "--register",   "0"};
    args.insert(args.end(), 124, "1");
    const ProcessResult r =
        testing_support::run_process(args, {{"FIELDPROBE_PORTS", ports.path()}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("at most 123 registers"), std::string::npos) << r.err;
}

// A device that answers with a good CRC but not what was asked: nothing of its reply is
// printed as read or as done, the cause says what it got wrong, and the command fails.
TEST(RegistersCommandLine, AReplyThatDoesNotAnswerTheRequestIsNoAnswer) {
    using Bytes = std::vector<uint8_t>;
    // Takes the body by value and returns it with its CRC added. With a valid CRC the reply cannot
    // be dropped as line noise, so only the comparison with the request can reject it.
    auto frame = [](Bytes body) {
        modbus::append_crc(body);
        return body;
    };
    // Each reply differs from a correct one in a single point. Asking for three registers calls
    // for 6 data bytes, and the second case sends 6 while announcing 4. The write of 1234 is
    // 0x04D2 on the line, so an echo ending in D7 confirms 1239. A coil is confirmed on by FF 00,
    // and the last case answers 00 00.
    const struct {
        const char* name;
        std::vector<std::string> args;
        Bytes reply;
        const char* cause;
    } cases[] = {
        {"read answered as function 4",
         {"read", "--register", "0", "--count", "3"},
         frame({1, 4, 6, 0, 10, 0, 11, 0, 12}),
         "it is for function 4, not function 3 as asked."},
        {"read whose byte count lies",
         {"read", "--register", "0", "--count", "3"},
         frame({1, 3, 4, 0, 10, 0, 11, 0, 12}),
         "its byte count is 4, where the values asked take 6."},
        {"write echoing another value",
         {"write", "--register", "20", "1234"},
         frame({1, 6, 0, 20, 0x04, 0xD7}),
         "the device confirmed the value 1239, not 1234 as written."},
        {"write echoing another register",
         {"write", "--register", "20", "1234"},
         frame({1, 6, 0, 21, 0x04, 0xD2}),
         "the device confirmed register 21, not register 20 as written."},
        {"multiple write confirming another count",
         {"write", "--register", "20", "1", "2", "3"},
         frame({1, 16, 0, 20, 0, 4}),
         "the device confirmed 4 values written, not the 3 sent."},
        {"coil echoed off",
         {"write", "--table", "coils", "--register", "20", "1"},
         frame({1, 5, 0, 20, 0, 0}),
         "the device confirmed the coil off, not on as written."},
    };
    const std::string lead = "the reply does not answer the request: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each output form gets its own line and peer, because the peer's script answers one
        // request and is then used up.
        for (const bool json_out : {false, true}) {
            test_support::PtyPair pty;
            test_support::PortFolder ports;
            ports.link(kPort, pty.slave_path());
            test_support::ScriptedPeer peer(
                pty, test_support::Script().read_modbus_request().send(c.reply));
            std::vector<std::string> args = {FIELDPROBE_CLI, "registers"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.insert(args.end(), {"--port", std::to_string(kPort), "--timeout", "0.5"});
            if (json_out) {
                args.push_back("--json");
            }
            const ProcessResult r =
                testing_support::run_process(args, {{"FIELDPROBE_PORTS", ports.path()}});
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            // Compared whole, so stderr holds this one line and nothing else, in JSON mode too.
            EXPECT_EQ(r.err, "fieldprobe: " + lead + c.cause + "\n");
            ASSERT_TRUE(peer.wait_done());
            if (!json_out) {
                EXPECT_EQ(r.out, "") << "nothing of the reply is shown as read or done";
                continue;
            }
            const nlohmann::json j = nlohmann::json::parse(r.out);
            EXPECT_EQ(j["ok"], false);
            EXPECT_EQ(j["error"], lead + c.cause);
            // A rejected write must not look confirmed to a script that reads only this key. The
            // values are checked for reads alone, since they are what a read would have shown.
            EXPECT_TRUE(j["confirmed"].is_null());
            if (c.args.front() == "read") {
                EXPECT_TRUE(j["values"].empty()) << j["values"];
            }
        }
    }
}

}  // namespace

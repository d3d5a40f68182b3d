// fieldprobe registers read|write --port N [--address A] --register R ...
//
// Any register of any Modbus device, not only the measurements the sensor panels know: one
// request for a block of registers or bits, or one write of one or several values, with the
// bytes as they went. Everything the command line says is checked before a byte is sent, so
// a typo never reaches a device as some other write.

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/narration.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "cli/signal_stop.h"
#include "platform/process/command_line.h"
#include "sensors/registers.h"

namespace cli {
namespace {

// ordered: the request first, then what came back, as the help gives them.
using json = nlohmann::ordered_json;

// The last register number is an inclusive bound, while the space below is one past it. A block
// fits when its start plus its length is at most 65536, so one register at 65535 passes and two do
// not.
constexpr unsigned kLastRegister = 65535;
constexpr unsigned kRegisterSpace = kLastRegister + 1;
// The most values one read can ask for (bits); block_fits narrows it per table and format.
constexpr unsigned kMostValues = 2000;

const char* action_name(RegistersAction action) {
    return action == RegistersAction::kRead ? "read" : "write";
}

// The words of --table, --format and --word-order, as the engine names them.
std::vector<std::string> table_words() {
    // The option accepts just these words, and the body in add_registers dereferences what
    // table_named makes of them without a test. A word added here must therefore be known to
    // table_named too. The same holds for the two lists below and their lookups.
    return {"holding", "input", "coils", "discrete"};
}
std::vector<std::string> format_words() {
    return {"u16", "s16", "hex", "u32", "s32", "f32"};
}
std::vector<std::string> word_order_words() {
    return {"high-first", "low-first"};
}

// What comes of the checks that need several options at once: the block as it goes on the
// wire and, for a write, the registers (or bits) encoded. Throws UsageError.
void check_request(RegistersOptions& o, const std::vector<std::string>& values) {
    const sensors::RegisterBlock& b = o.block;
    // A bit table has no second register to hold half a value, so coils with f32 is refused here
    // for reads and writes alike. The 16-bit formats pass, which lets the default u16 serve the
    // bit tables.
    if (sensors::holds_bits(b.table) && sensors::registers_per_value(b.format) == 2) {
        throw UsageError{fmt::format("the {} table holds bits: --format {} needs registers",
                                     sensors::table_name(b.table), sensors::format_name(b.format))};
    }
    std::string why;
    if (o.action == RegistersAction::kRead) {
        if (!values.empty()) {
            throw UsageError{"registers read takes no VALUE (did you mean 'registers write'?)"};
        }
        // A read ends after this check with o.words empty and the count as it was given. The
        // reason for a refusal comes back in why and becomes the text of the usage error.
        if (!sensors::block_fits(b, why)) {
            throw UsageError{why};
        }
        return;
    }
    // Input registers and discrete inputs are read-only in Modbus, which has no function to write
    // them.
    if (b.table != modbus::Table::kHoldingRegisters && b.table != modbus::Table::kCoils) {
        throw UsageError{fmt::format("the {} table cannot be written: --table holding or coils",
                                     sensors::table_name(b.table))};
    }
    if (values.empty()) {
        throw UsageError{"registers write needs a VALUE (try 'fieldprobe registers --help')"};
    }
    // Encoded words are appended in the order of the VALUEs, so o.words has to be empty on entry.
    // With u32 and high-first, the values 1 and 2 become the four registers 0, 1, 0, 2. One bad
    // value throws, and the words gathered so far are never sent.
    for (const std::string& text : values) {
        const std::optional<std::vector<uint16_t>> words =
            sensors::encode_value(text, b.table, b.format, b.order, why);
        if (!words) {
            throw UsageError{why};
        }
        o.words.insert(o.words.end(), words->begin(), words->end());
    }
    // The limit applies to what goes on the wire, not to the VALUEs typed: each 32-bit value takes
    // two registers of it.
    const unsigned limit = modbus::max_write_count(b.table);
    if (o.words.size() > limit) {
        throw UsageError{fmt::format("one request writes at most {} {}, not {}", limit,
                                     sensors::holds_bits(b.table) ? "coils" : "registers",
                                     o.words.size())};
    }
    // The sum is one past the last register written. One f32 at 65534 gives 65536 and passes; at
    // 65535 it gives 65537 and would run off the end.
    if (b.start + o.words.size() > kRegisterSpace) {
        throw UsageError{"Registers run from 0 to 65535."};
    }
    // The count is in values, as --count is for a read, while o.words counts registers: two f32
    // values leave a count of 2 and four words. It is set last, once every check has passed.
    o.block.count = static_cast<unsigned>(values.size());
}

// What the device confirmed of a write: the register and value it echoes (functions 5 and 6),
// or the start and count (15 and 16).
json confirmation(const RegistersOptions& o, const modbus::Result& r) {
    // Null stands for "not confirmed", and run_registers turns it into a failed write. The size
    // test also guards the two elements read below.
    if (!r.ok() || r.values.size() < 2) {
        return nullptr;
    }
    const bool bits = sensors::holds_bits(o.block.table);
    // The number of words decides, not the number of VALUEs. A single f32 is two registers, so it
    // is confirmed by start and count, and no value is shown for it.
    if (o.words.size() == 1) {
        // A coil is set by any value but 0; the device echoes FF00 for one that is.
        const uint16_t raw = bits ? uint16_t{r.values[1] != 0} : r.values[1];
        // The echoed word goes through the formatter that reads use, so it appears in the format
        // asked for: FFF9 shows as -7 with s16. One word always means a 16-bit format or a bit
        // here, so a span of one holds a whole value.
        const std::vector<sensors::RegisterValue> shown = sensors::format_values(
            std::span(&raw, 1), r.values[0], o.block.table, o.block.format, o.block.order);
        return {{"register", r.values[0]}, {"value", shown.front().text}};
    }
    return {{"register", r.values[0]}, {"count", r.values[1]}};
}

// Needs a confirmation that is not null; run_registers calls it only after a confirmed write. The
// presence of "value" tells the two shapes apart.
void print_confirmation(const RegistersOptions& o, const json& confirmed) {
    const bool bits = sensors::holds_bits(o.block.table);
    if (confirmed.contains("value")) {
        std::printf("%s %u set to %s\n", bits ? "coil" : "register",
                    confirmed["register"].get<unsigned>(),
                    confirmed["value"].get<std::string>().c_str());
        return;
    }
    // This count is the device's own, in registers or coils, so two f32 values written from 20
    // print as 4 registers.
    std::printf("%u %s written from %u\n", confirmed["count"].get<unsigned>(),
                bits ? "coils" : "registers", confirmed["register"].get<unsigned>());
}

}  // namespace

// Declares the options and returns the body that runs the command. Each option checks its own
// word; rules that join several options wait for the body, which needs all of them parsed.
Body add_registers(CLI::App& app) {
    struct Parsed {
        RegistersOptions options;
        std::vector<std::string> words;
        std::string table = "holding";
        std::string format = "u16";
        std::string order = "high-first";
    };
    // The options keep references to these fields after this function returns. The shared pointer
    // captured by the returned body keeps them alive until it has run.
    auto parsed = std::make_shared<Parsed>();
    RegistersOptions& o = parsed->options;
    CLI::App* sub = app.add_subcommand("registers");
    sub->description(
        "Usage: fieldprobe registers read --port N [--address A] --register R [--count K]\n"
        "                 [--table holding|input|coils|discrete] [--format F] [--word-order W]\n"
        "       fieldprobe registers write --port N [--address A] --register R VALUE...\n"
        "                 [--table holding|coils] [--format F] [--word-order W]\n"
        "\n"
        "Reads or writes any register of a Modbus device, in one request. Registers are\n"
        "numbered as on the wire, from 0. A read asks for K values (functions 3, 4, 1 and 2\n"
        "for the holding, input, coil and discrete tables); a 32-bit format takes two\n"
        "registers a value. It prints one line 'REGISTER<TAB>VALUE' a value, a 32-bit one at\n"
        "its first register. A write sends the VALUEs from R (function 6 for one register, 16\n"
        "for several; 5 and 15 for coils, each 0 or 1), every one checked before anything is\n"
        "sent, then prints what the device confirmed: the register and its value, or the\n"
        "count written from R. An exception is named with its code and meaning on stderr.\n"
        "On a COM port that is a Modbus TCP gateway (modbus-tcp://HOST:PORT) the same\n"
        "requests go out in their TCP form.\n");
    sub->footer(
        "Formats: u16 and s16 (16 bits, unsigned or signed), hex (0x04D2), u32, s32 and f32\n"
        "(32 bits in two registers, the high word first unless --word-order low-first).\n"
        "With --json: one object {\"port\", \"address\", \"action\", \"table\", \"register\",\n"
        "\"count\", \"format\", \"word_order\", \"request\", \"reply\", \"values\": "
        "[{\"register\",\n"
        "\"value\"}], \"confirmed\", \"ok\", \"error\"}, the bytes in hexadecimal; \"values\" are\n"
        "those read or written, \"confirmed\" (a write) {\"register\", \"value\"} or\n"
        "{\"register\", \"count\"}, null when the device did not confirm.\n"
        "\n"
        "Examples:\n"
        "  fieldprobe registers read --port 1 --address 1 --register 0 --count 10\n"
        "  fieldprobe registers read --port 2 --table input --register 100 --format f32\n"
        "  fieldprobe registers write --port 1 --address 5 --register 20 1234 -7 --format s16\n"
        "\n"
        "Exit status: 0 done, 1 the device failed (no reply, exception, bad reply, port did not\n"
        "open), 2 usage error (nothing sent).\n");
    // The action and the VALUEs share one positional list: the first word is the action, and the
    // rest are handed to check_request.
    sub->add_option("words", parsed->words);
    CLI::Option* port = add_com_port(*sub, o.line.port);
    // Address 0 is the Modbus broadcast, which no device answers, so neither a read nor a
    // confirmed write could come of it.
    sub->add_option("--address", o.address, "Modbus address of the device (1 to 247, default 1)")
        ->type_name("A")
        ->transform(process::whole_number("--address", 1, 247, "a Modbus address"));
    sub->add_option("--table", parsed->table, "holding, input, coils or discrete (default holding)")
        ->type_name("TABLE")
        ->transform(process::one_of("--table", table_words()));
    // The option itself is kept because the number cannot show whether it was typed: register 0 is
    // a valid choice.
    CLI::Option* reg =
        sub->add_option("--register", o.block.start, "the first register (0 to 65535)")
            ->type_name("R")
            ->transform(process::whole_number("--register", 0, kLastRegister, "a register number"));
    CLI::Option* count =
        sub->add_option("--count", o.block.count, "values to read (default 1)")
            ->type_name("K")
            ->transform(process::whole_number("--count", 1, kMostValues, "a number of values"));
    sub->add_option("--format", parsed->format, "u16, s16, hex, u32, s32 or f32 (default u16)")
        ->type_name("F")
        ->transform(process::one_of("--format", format_words()));
    sub->add_option("--word-order", parsed->order,
                    "high-first or low-first: which register of a 32-bit\n"
                    "value holds its high word (default high-first)")
        ->type_name("W")
        ->transform(process::one_of("--word-order", word_order_words()));
    add_parity(*sub, o.line.parity);
    add_timeout(*sub, o.line.timeout);
    add_json(*sub, o.json, "one JSON object instead of the lines");
    return [parsed, port, reg, count] {
        RegistersOptions& o = parsed->options;
        std::vector<std::string>& words = parsed->words;
        // The test for an empty list has to come first, since words[0] does not exist without it.
        if (words.empty() || (words[0] != "read" && words[0] != "write")) {
            throw UsageError{"registers takes read or write (try 'fieldprobe registers --help')"};
        }
        o.action = words[0] == "read" ? RegistersAction::kRead : RegistersAction::kWrite;
        if (!given(port) || !given(reg)) {
            throw UsageError{
                fmt::format("registers {} needs --port N and --register R", action_name(o.action))};
        }
        if (o.action == RegistersAction::kWrite && given(count)) {
            throw UsageError{"registers write takes no --count: it writes the VALUEs given"};
        }
        // The words were checked by their options already.
        o.block.table = *sensors::table_named(parsed->table);
        // The defaults in Parsed are dereferenced here as well when an option is left out, so they
        // too must be words the lookups know.
        o.block.format = *sensors::format_named(parsed->format);
        o.block.order = *sensors::word_order_named(parsed->order);
        // Comes after the table, format and order are set, because the checks and the encoding
        // read them from the options. Skipping the first word is valid since the list was found
        // not empty above.
        check_request(o, std::vector<std::string>(words.begin() + 1, words.end()));
        return run_registers(o);
    };
}

// Expects options that check_request has completed: for a write, the encoded words and the count.
// It makes one exchange, then derives the output and the exit status from its result.
int run_registers(const RegistersOptions& options) {
    const sensors::RegisterBlock& block = options.block;
    const bool read = options.action == RegistersAction::kRead;
    modbus::Result result;
    std::vector<sensors::RegisterValue> values;
    {
        // Only around the exchange: a stop ends the wait for the reply and closes the port.
        const SignalStop stop;
        if (read) {
            sensors::RegisterRead r = sensors::read_registers(options.line, options.address, block);
            result = std::move(r.result);
            values = std::move(r.values);
        } else {
            result = modbus::write_table(options.line, options.address, block.table, block.start,
                                         options.words);
            // For a write the values come from the words sent, not from the reply, so they exist
            // even when the device fails.
            values = sensors::format_values(options.words, block.start, block.table, block.format,
                                            block.order);
        }
    }
    std::string cause = failure_cause(result, options.line.timeout);
    // Replaces the general cause, because a cancelled write leaves its effect unknown: the request
    // may have reached the device before the wait ended.
    if (result.outcome == modbus::Outcome::kCancelled) {
        cause = read ? "stopped before the reply came."
                     : "stopped before the device confirmed the write; it may have taken it.";
    }
    const json confirmed = read ? json(nullptr) : confirmation(options, result);
    // A reply from another address than the one asked is no answer here: the address is given.
    const bool ok = result.ok() && (read || !confirmed.is_null());
    print_cause(cause);
    if (options.json) {
        json shown = json::array();
        for (const sensors::RegisterValue& v : values) {
            shown.push_back({{"register", v.reg}, {"value", v.text}});
        }
        // A failed read lists no values, whereas a failed write still lists those it tried to
        // write; "confirmed" and "ok" tell whether they were taken.
        const json out = {{"port", options.line.port},
                          {"address", options.address},
                          {"action", action_name(options.action)},
                          {"table", sensors::table_name(block.table)},
                          {"register", block.start},
                          {"count", block.count},
                          {"format", sensors::format_name(block.format)},
                          {"word_order", sensors::word_order_name(block.order)},
                          {"request", hex_bytes(result.request)},
                          {"reply", hex_bytes(result.reply)},
                          {"values", ok || !read ? shown : json::array()},
                          {"confirmed", confirmed},
                          {"ok", ok},
                          {"error", cause.empty() ? json(nullptr) : json(cause)}};
        std::printf("%s\n", out.dump(2).c_str());
    } else if (ok && read) {
        for (const sensors::RegisterValue& v : values) {
            std::printf("%u\t%s\n", v.reg, v.text.c_str());
        }
    } else if (ok) {
        print_confirmation(options, confirmed);
    }
    // Usage errors are thrown before this function runs, so the status here speaks only of the
    // exchange.
    return ok ? kExitOk : kExitFailed;
}

}  // namespace cli

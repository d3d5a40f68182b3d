/*
 * Turns raw Modbus words into display text, typed text back into words, and reads one block as
 * formatted values. A read goes from block_fits, which the caller asks first, through
 * read_registers to format_values, which joins word pairs; a write goes through encode_value,
 * which checks the range and then splits. The parsers of table, format and word order names
 * compare against the functions that print them, so a spelling is kept in one place. No state is
 * held between calls.
 */
#include "sensors/registers.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace sensors {
namespace {

// One past the highest 16-bit register address, so block_fits can use it as an exclusive end.
constexpr unsigned kRegisterSpace = 65536;

// Both words of a 32-bit value, the high word first.
uint32_t join(uint16_t first, uint16_t second, WordOrder order) {
    // Widened before the shift: a uint16_t would be promoted to signed int, which a word of 0x8000
    // or more overflows when shifted by 16. Words 0x0001, 0x86A0 give 100000 high first and
    // 0x86A00001 low first.
    const uint32_t high = order == WordOrder::kHighFirst ? first : second;
    const uint32_t low = order == WordOrder::kHighFirst ? second : first;
    return (high << 16) | low;
}

// Undoes join for the same order. The result is in register order, element 0 for the lower
// register: 100000 becomes {0x0001, 0x86A0} high first.
std::vector<uint16_t> split(uint32_t value, WordOrder order) {
    const auto high = static_cast<uint16_t>(value >> 16);
    const auto low = static_cast<uint16_t>(value);
    return order == WordOrder::kHighFirst ? std::vector<uint16_t>{high, low}
                                          : std::vector<uint16_t>{low, high};
}

std::string float_text(float value) {
    // The shortest text that reads back as the same float: 0.1f shows as 0.1, not 0.100000001.
    char buffer[32];
    // to_chars writes no terminating null, so the string is built from the range up to `end`.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// One register as text: 0xFFFE reads "-2" as s16, "0xFFFE" as hex and "65534" as u16.
std::string text_of(uint16_t raw, RegisterFormat format) {
    switch (format) {
        case RegisterFormat::kS16:
        case RegisterFormat::kS32:
            return std::to_string(static_cast<int16_t>(raw));
        case RegisterFormat::kHex:
            return fmt::format("0x{:04X}", raw);
        default:
            return std::to_string(raw);
    }
}

std::string text_of32(uint32_t raw, RegisterFormat format) {
    switch (format) {
        case RegisterFormat::kS32:
            return std::to_string(static_cast<int32_t>(raw));
        case RegisterFormat::kF32:
            // The bits are reinterpreted, not converted: 0x40500000 shows as 3.25, where a cast
            // would give 1078984704.
            return float_text(std::bit_cast<float>(raw));
        default:
            return std::to_string(raw);
    }
}

// A whole number in `text`: decimal, or hex after 0x. Nothing for anything else.
std::optional<long long> whole_number(std::string_view text) {
    int base = 10;
    bool negative = false;
    // The sign is taken before the prefix, so "-0x10" is -16. A second sign is refused, because
    // from_chars reads no minus into an unsigned type.
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The parse must use up the whole text: "12a" stops early and is refused, as is a bare "0x",
    // which leaves nothing. The bound on the magnitude keeps both the cast and the negation below
    // within long long.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        magnitude > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
        return std::nullopt;
    }
    const auto value = static_cast<long long>(magnitude);
    return negative ? -value : value;
}

}  // namespace

std::optional<modbus::Table> table_named(std::string_view name) {
    // A table missing from this list could be printed by table_name but never parsed. The match is
    // exact, case included.
    for (const auto table : {modbus::Table::kHoldingRegisters, modbus::Table::kInputRegisters,
                             modbus::Table::kCoils, modbus::Table::kDiscreteInputs}) {
        if (name == table_name(table)) {
            return table;
        }
    }
    return std::nullopt;
}

const char* table_name(modbus::Table table) {
    switch (table) {
        case modbus::Table::kCoils:
            return "coils";
        case modbus::Table::kDiscreteInputs:
            return "discrete";
        case modbus::Table::kHoldingRegisters:
            return "holding";
        case modbus::Table::kInputRegisters:
            return "input";
    }
    return "holding";
}

std::optional<RegisterFormat> format_named(std::string_view name) {
    for (const auto format : {RegisterFormat::kU16, RegisterFormat::kS16, RegisterFormat::kHex,
                              RegisterFormat::kU32, RegisterFormat::kS32, RegisterFormat::kF32}) {
        if (name == format_name(format)) {
            return format;
        }
    }
    return std::nullopt;
}

const char* format_name(RegisterFormat format) {
    switch (format) {
        case RegisterFormat::kU16:
            return "u16";
        case RegisterFormat::kS16:
            return "s16";
        case RegisterFormat::kHex:
            return "hex";
        case RegisterFormat::kU32:
            return "u32";
        case RegisterFormat::kS32:
            return "s32";
        case RegisterFormat::kF32:
            return "f32";
    }
    return "u16";
}

std::optional<WordOrder> word_order_named(std::string_view name) {
    if (name == word_order_name(WordOrder::kHighFirst)) {
        return WordOrder::kHighFirst;
    }
    if (name == word_order_name(WordOrder::kLowFirst)) {
        return WordOrder::kLowFirst;
    }
    return std::nullopt;
}

const char* word_order_name(WordOrder order) {
    return order == WordOrder::kHighFirst ? "high-first" : "low-first";
}

unsigned registers_per_value(RegisterFormat format) {
    return format == RegisterFormat::kU32 || format == RegisterFormat::kS32 ||
                   format == RegisterFormat::kF32
               ? 2
               : 1;
}

bool holds_bits(modbus::Table table) {
    return table == modbus::Table::kCoils || table == modbus::Table::kDiscreteInputs;
}

std::vector<RegisterValue> format_values(std::span<const uint16_t> raw, unsigned start,
                                         modbus::Table table, RegisterFormat format,
                                         WordOrder order) {
    std::vector<RegisterValue> values;
    // Bits take one step whatever the format; with f32 left selected, a step of 2 would skip every
    // other coil.
    const unsigned step = holds_bits(table) ? 1 : registers_per_value(format);
    for (std::size_t i = 0; i < raw.size(); i += step) {
        const auto reg = static_cast<unsigned>(start + i);
        if (holds_bits(table)) {
            values.push_back({reg, raw[i] != 0 ? "1" : "0"});
        } else if (step == 2 && i + 1 < raw.size()) {
            values.push_back({reg, text_of32(join(raw[i], raw[i + 1], order), format)});
        } else {
            values.push_back({reg, text_of(raw[i], step == 2 ? RegisterFormat::kU16 : format)});
        }
    }
    return values;
}

// The table decides first, then the format: bits, floats and whole numbers each have their own
// check. `why` is written only on refusal, so a caller must not read it after success.
std::optional<std::vector<uint16_t>> encode_value(std::string_view text, modbus::Table table,
                                                  RegisterFormat format, WordOrder order,
                                                  std::string& why) {
    const std::string shown(text);
    if (holds_bits(table)) {
        if (text == "0" || text == "1") {
            return std::vector<uint16_t>{static_cast<uint16_t>(text == "1")};
        }
        why = "A coil is 0 or 1, not " + shown + ".";
        return std::nullopt;
    }
    if (format == RegisterFormat::kF32) {
        float value = 0;
        // from_chars also accepts "inf" and "nan", which the isfinite test below turns away; 1e39
        // already fails here as out of range.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
            !std::isfinite(value)) {
            why = shown + " is not a number that fits a 32-bit float.";
            return std::nullopt;
        }
        return split(std::bit_cast<uint32_t>(value), order);
    }
    const std::optional<long long> number = whole_number(text);
    // These starting limits serve u16 and hex. u32 raises only the upper one, so its lower limit
    // stays 0.
    long long low = 0;
    long long high = 0xFFFF;
    const char* kind = "an unsigned 16-bit";
    switch (format) {
        case RegisterFormat::kS16:
            low = std::numeric_limits<int16_t>::min();
            high = std::numeric_limits<int16_t>::max();
            kind = "a signed 16-bit";
            break;
        case RegisterFormat::kU32:
            high = std::numeric_limits<uint32_t>::max();
            kind = "an unsigned 32-bit";
            break;
        case RegisterFormat::kS32:
            low = std::numeric_limits<int32_t>::min();
            high = std::numeric_limits<int32_t>::max();
            kind = "a signed 32-bit";
            break;
        default:
            break;
    }
    // Compared at full width before any narrowing: 65536 as u16 is refused here, where the cast
    // below would wrap it to 0.
    if (!number || *number < low || *number > high) {
        why = shown + " is not " + kind + " value (" + std::to_string(low) + " to " +
              std::to_string(high) + ").";
        return std::nullopt;
    }
    if (registers_per_value(format) == 2) {
        // The cast keeps the two's complement bits: -2 as s32 becomes 0xFFFFFFFE, so the words are
        // 0xFFFF and 0xFFFE.
        return split(static_cast<uint32_t>(*number), order);
    }
    return std::vector<uint16_t>{static_cast<uint16_t>(*number)};
}

unsigned wire_count(const RegisterBlock& block) {
    return holds_bits(block.table) ? block.count : block.count * registers_per_value(block.format);
}

bool block_fits(const RegisterBlock& block, std::string& why) {
    // The limit counts registers or bits, while the message counts values. With a limit of 125
    // registers, 62 f32 values pass (124 registers) and 63 do not (126); 125 / 2 rounds down to
    // the same 62.
    const unsigned limit = modbus::max_read_count(block.table);
    if (block.count < 1 || wire_count(block) > limit) {
        const unsigned per = holds_bits(block.table) ? 1 : registers_per_value(block.format);
        why = "One request reads 1 to " + std::to_string(limit / per) + " values of " +
              format_name(block.format) + " from the " + table_name(block.table) + " table.";
        return false;
    }
    // The start is tested alone first, so the sum is formed only from a start below 65536. An f32
    // at 65535 would end at 65537 and is refused.
    if (block.start >= kRegisterSpace || block.start + wire_count(block) > kRegisterSpace) {
        why = "Registers run from 0 to 65535.";
        return false;
    }
    return true;
}

// Does not ask block_fits itself. The count goes out in registers or bits, and format_values gets
// the same start, so a value is labelled with the register it came from. After a failed exchange
// `values` stays empty and `result` tells why.
RegisterRead read_registers(const modbus::LineSettings& line, unsigned address,
                            const RegisterBlock& block, modbus::Trace* trace) {
    RegisterRead r;
    r.result =
        modbus::read_table(line, address, block.table, block.start, wire_count(block), trace);
    if (r.result.accepted()) {
        r.values =
            format_values(r.result.values, block.start, block.table, block.format, block.order);
    }
    return r;
}

}  // namespace sensors

#pragma once
// Any register of any Modbus device: the four tables, the value formats a desktop Modbus tool
// offers (16 and 32 bits, signed, hex, IEEE float, either word order), and reading a block as
// formatted values. Typed in, typed out; the command line and the Registers window narrate.
//
//   const auto format = sensors::format_named("f32");           // parse what the user typed
//   const sensors::RegisterRead r = sensors::read_registers(
//       line, 1, {modbus::Table::kHoldingRegisters, 100, 2, *format,
//       sensors::WordOrder::kHighFirst});
//   for (const sensors::RegisterValue& v : r.values) print(v.reg, v.text);
//
//   std::string why;
//   if (auto words = sensors::encode_value("-1.5", *format, order, why)) write(*words);

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/master.h"

namespace sensors {

enum class RegisterFormat { kU16, kS16, kHex, kU32, kS32, kF32 };
// Which register of a 32-bit value holds its high 16 bits: the first (the Modbus habit) or the
// second (many PLCs and meters).
enum class WordOrder { kHighFirst, kLowFirst };

// The names the command line and the window use: holding, input, coils, discrete; u16, s16,
// hex, u32, s32, f32; high-first, low-first. Nothing for any other text.
std::optional<modbus::Table> table_named(std::string_view name);
const char* table_name(modbus::Table table);
std::optional<RegisterFormat> format_named(std::string_view name);
const char* format_name(RegisterFormat format);
std::optional<WordOrder> word_order_named(std::string_view name);
const char* word_order_name(WordOrder order);

// Registers one value takes: 2 for the 32-bit formats, else 1.
unsigned registers_per_value(RegisterFormat format);
// Whether the table holds bits (coils, discrete inputs): their values are 0 or 1 whatever
// the format.
bool holds_bits(modbus::Table table);

struct RegisterValue {
    unsigned reg = 0;  // the first register (or bit) of the value
    std::string text;  // "1234", "-2", "0x04D2", "3.25", "1"
};

// The values of `raw` (registers or bits read from `start`), formatted: one a register, or one
// a pair of registers for a 32-bit format (an odd register left at the end is shown as u16).
std::vector<RegisterValue> format_values(std::span<const uint16_t> raw, unsigned start,
                                         modbus::Table table, RegisterFormat format,
                                         WordOrder order);

// The registers (or the bit) that write `text` as the format: one or two words, high or low
// first as `order` says; for a bit table "0" or "1". Nothing when the text is not such a
// value or does not fit, with a sentence in `why`.
std::optional<std::vector<uint16_t>> encode_value(std::string_view text, modbus::Table table,
                                                  RegisterFormat format, WordOrder order,
                                                  std::string& why);

struct RegisterBlock {
    modbus::Table table = modbus::Table::kHoldingRegisters;
    unsigned start = 0;
    unsigned count = 1;  // values, not registers: two registers each for a 32-bit format
    RegisterFormat format = RegisterFormat::kU16;
    WordOrder order = WordOrder::kHighFirst;
};

// Registers (or bits) a block takes on the wire.
unsigned wire_count(const RegisterBlock& block);
// Whether one request can read the block and it stays within the 65536 registers; else a
// sentence in `why`.
bool block_fits(const RegisterBlock& block, std::string& why);

struct RegisterRead {
    modbus::Result result;
    std::vector<RegisterValue> values;  // when the result was accepted
};

// One request for the whole block. The block must fit (block_fits).
[[nodiscard]] RegisterRead read_registers(const modbus::LineSettings& line, unsigned address,
                                          const RegisterBlock& block,
                                          modbus::Trace* trace = nullptr);

}  // namespace sensors

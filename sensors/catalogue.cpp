#include "sensors/catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "app/catalogue.h"

namespace sensors {
namespace {

// Success texts. Like the field texts they stand alone in the transcript, so they carry no
// line break of their own.
constexpr const char* kReadTemperatureQd8 = "Successfully read temperature!";
constexpr const char* kReadTemperature = "Successfully read temperature from sensor!";
constexpr const char* kReadCounts = "Successfully read counts from sensor!";
constexpr const char* kReadPermittivity = "Successfully read permittivity from sensor!";
constexpr const char* kReadWaterContent = "Successfully read water content from sensor!";
constexpr const char* kReadWaterLevel = "Successfully read water level from sensor!";
constexpr const char* kReadEc = "Successfully read EC value!";
constexpr const char* kReadEc25 = "Successfully read EC25 value!";
constexpr const char* kReadResistance = "Successfully read resistance!";
constexpr const char* kReadHumidity = "Successfully read humidity from sensor!";

// Failure texts, each ending the transcript with what to check. The QD8 lists have no
// Modbus address item; technicians know these texts word for word, so they stay as they are.
#define FIELDPROBE_CHECK_LIST(address_item)                  \
    "\n\nPlease check:\n" address_item                       \
    "- cable connections to sensor\n- sensor power supply\n" \
    "- switch sensor to Modbus-Mode\n\n"
#define FIELDPROBE_QD8_FAILURE(what) \
    "\nError during reading " what " value!" FIELDPROBE_CHECK_LIST("")
#define FIELDPROBE_FAILURE(what) \
    "\nError during reading " what " value!" FIELDPROBE_CHECK_LIST("- Modbus address\n")

constexpr const char* kQd8TemperatureFailed = FIELDPROBE_QD8_FAILURE("temperature");
constexpr const char* kQd8VwcFailed = FIELDPROBE_QD8_FAILURE("vwc");
constexpr const char* kQd8TdrTimeFailed = FIELDPROBE_QD8_FAILURE("TDR time");
constexpr const char* kCountsFailed = FIELDPROBE_FAILURE("counts");
constexpr const char* kPermittivityFailed = FIELDPROBE_FAILURE("permittivity");
constexpr const char* kWaterContentFailed = FIELDPROBE_FAILURE("water content");
constexpr const char* kTemperatureFailed = FIELDPROBE_FAILURE("temperature");
constexpr const char* kEcFailed = FIELDPROBE_FAILURE("EC");
constexpr const char* kEc25Failed = FIELDPROBE_FAILURE("EC25");
constexpr const char* kResistanceFailed = FIELDPROBE_FAILURE("resistance");
constexpr const char* kWaterLevelFailed = FIELDPROBE_FAILURE("water level");
constexpr const char* kHumidityFailed = FIELDPROBE_FAILURE("humidity");

#undef FIELDPROBE_FAILURE
#undef FIELDPROBE_QD8_FAILURE
#undef FIELDPROBE_CHECK_LIST

// Units, CP1252. The registers carry no unit of their own; these are what the sensors' data
// sheets scale them to: degrees Celsius, volumetric water content and relative humidity in
// percent, TDR travel time in picoseconds, water level in millimetres, conductivity in
// microsiemens per centimetre, resistance in ohms (CP1252 has no omega), raw counts.
constexpr const char* kCelsius =
    "\xB0"
    "C";
constexpr const char* kPercent = "%";
constexpr const char* kPicoseconds = "ps";
constexpr const char* kCounts = "counts";
constexpr const char* kNoUnit = "";
constexpr const char* kMillimetres = "mm";
constexpr const char* kMicrosiemens = "\xB5S/cm";
constexpr const char* kOhms = "Ohm";

using C = Conversion;

// Grouped by type in the order of sensor_types(); within a type, the order of its panel. The
// KV42 texts call that type by its older name, KVR42.
constexpr std::array<Quantity, kQuantityCount> kQuantities = {{
    {"temperature", "Temperature", 0, C::kOffsetTemperature, kCelsius, "read_temperature_from_QD8",
     res::QD8_PANEL, res::QD8_TEMPERATURE,
     "Reading temperature (Register 0) using Modbus-Protocol...\n\n", kReadTemperatureQd8,
     kQd8TemperatureFailed},
    {"vwc1", "Water content, field 1", 50, C::kHundredths, kPercent, "read_vwc_field1_from_QD8",
     res::QD8_PANEL, res::QD8_VWC_FIELD[0],
     "Reading water content from field 1 (Register 50) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 1!", kQd8VwcFailed},
    {"vwc2", "Water content, field 2", 51, C::kHundredths, kPercent, "read_vwc_field2_from_QD8",
     res::QD8_PANEL, res::QD8_VWC_FIELD[1],
     "Reading water content from field 2 (Register 51) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 2!", kQd8VwcFailed},
    {"vwc3", "Water content, field 3", 52, C::kHundredths, kPercent, "read_vwc_field3_from_QD8",
     res::QD8_PANEL, res::QD8_VWC_FIELD[2],
     "Reading water content from field 3 (Register 52) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 3!", kQd8VwcFailed},
    {"vwc4", "Water content, field 4", 53, C::kHundredths, kPercent, "read_vwc_field4_from_QD8",
     res::QD8_PANEL, res::QD8_VWC_FIELD[3],
     "Reading water content from field 4 (Register 53) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 4!", kQd8VwcFailed},
    {"vwc5", "Water content, field 5", 54, C::kHundredths, kPercent, "read_vwc_field5_from_QD8",
     res::QD8_PANEL, res::QD8_VWC_FIELD[4],
     "Reading water content from field 5 (Register 54) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 5!", kQd8VwcFailed},
    {"time1", "TDR time, field 1", 60, C::kWholeNumber, kPicoseconds, "read_time_field1_from_QD8",
     res::QD8_PANEL, res::QD8_TIME_FIELD[0],
     "Reading TDR time from field 1 (Register 60) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 1!", kQd8TdrTimeFailed},
    {"time2", "TDR time, field 2", 61, C::kWholeNumber, kPicoseconds, "read_time_field2_from_QD8",
     res::QD8_PANEL, res::QD8_TIME_FIELD[1],
     "Reading TDR time from field 2 (Register 61) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 2!", kQd8TdrTimeFailed},
    {"time3", "TDR time, field 3", 62, C::kWholeNumber, kPicoseconds, "read_time_field3_from_QD8",
     res::QD8_PANEL, res::QD8_TIME_FIELD[2],
     "Reading TDR time from field 3 (Register 62) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 3!", kQd8TdrTimeFailed},
    {"time4", "TDR time, field 4", 63, C::kWholeNumber, kPicoseconds, "read_time_field4_from_QD8",
     res::QD8_PANEL, res::QD8_TIME_FIELD[3],
     "Reading TDR time from field 4 (Register 63) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 4!", kQd8TdrTimeFailed},
    {"time5", "TDR time, field 5", 64, C::kWholeNumber, kPicoseconds, "read_time_field5_from_QD8",
     res::QD8_PANEL, res::QD8_TIME_FIELD[4],
     "Reading TDR time from field 5 (Register 64) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 5!", kQd8TdrTimeFailed},

    {"temperature", "Temperature", 0, C::kOffsetTemperature, kCelsius, "read_temperature_from_KV42",
     res::KV42_PANEL, res::KV42_TEMPERATURE,
     "Reading temperature from KVR42 (Register 0) using Modbus-Protocol...\n\n", kReadTemperature,
     kTemperatureFailed},
    {"vwc", "Water content (VWC)", 1, C::kHundredths, kPercent, "read_vwc_from_KV42",
     res::KV42_PANEL, res::KV42_VWC,
     "Reading water content (VWC) from KVR42 (Register 1) using Modbus-Protocol...\n\n",
     kReadWaterContent, kWaterContentFailed},
    {"permittivity", "Permittivity (relative)", 2, C::kHundredths, kNoUnit,
     "read_permittivity_from_KV42", res::KV42_PANEL, res::KV42_PERMITTIVITY,
     "Reading permittivity from KVR42 (Register 2) using Modbus-Protocol...\n\n", kReadPermittivity,
     kPermittivityFailed},
    {"counts", "Counts", 3, C::kWholeNumber, kCounts, "read_counts_from_KV42", res::KV42_PANEL,
     res::KV42_COUNTS, "Reading counts from KVR42 (Register 3) using Modbus-Protocol...\n\n",
     kReadCounts, kCountsFailed},

    {"temperature", "Temperature", 0, C::kOffsetTemperature, kCelsius,
     "read_temperature_from_Bellwick", res::BELLWICK_PANEL, res::BELLWICK_TEMPERATURE,
     "Reading temperature from Bellwick (Register 0) using Modbus-Protocol...\n\n",
     kReadTemperature, kTemperatureFailed},
    {"vwc", "Water content (VWC)", 1, C::kHundredths, kPercent, "read_vwc_from_Bellwick",
     res::BELLWICK_PANEL, res::BELLWICK_VWC,
     "Reading water content (VWC) from Bellwick (Register 1) using Modbus-Protocol...\n\n",
     kReadWaterContent, kWaterContentFailed},
    {"counts", "Counts", 3, C::kWholeNumber, kCounts, "read_counts_from_Bellwick",
     res::BELLWICK_PANEL, res::BELLWICK_COUNTS,
     "Reading counts from Bellwick (Register 3) using Modbus-Protocol...\n\n", kReadCounts,
     kCountsFailed},

    {"temperature", "Temperature", 0, C::kOffsetTemperature, kCelsius, "read_temperature_from_LW3",
     res::LW3_PANEL, res::LW3_TEMPERATURE,
     "Reading temperature from LW3 (Register 0) using Modbus-Protocol...\n\n", kReadTemperature,
     kTemperatureFailed},

    {"level", "Water level", 0, C::kWholeNumber, kMillimetres, "read_level_from_HN6",
     res::HN6_PANEL, res::HN6_LEVEL,
     "Reading water level from pressure level sensor HN6 (Register 0) using "
     "Modbus-Protocol...\n\n",
     kReadWaterLevel, kWaterLevelFailed},

    {"temperature", "Temperature", 0, C::kOffsetTemperature, kCelsius, "read_temperature_from_GX4",
     res::GX4_PANEL, res::GX4_TEMPERATURE,
     "Reading temperature from sensor GX4 (Register 0) using Modbus-Protocol...\n\n",
     kReadTemperature, kTemperatureFailed},
    {"ec", "EC value", 1, C::kWholeNumber, kMicrosiemens, "read_EC_value_from_GX4", res::GX4_PANEL,
     res::GX4_EC, "Reading EC value from sensor GX4 (Register 1) using Modbus-Protocol...\n\n",
     kReadEc, kEcFailed},
    {"ec25",
     "EC25 value (at 25 \xB0"
     "C)",
     2, C::kWholeNumber, kMicrosiemens, "read_EC25_from_GX4", res::GX4_PANEL, res::GX4_EC25,
     "Reading EC25 value from sensor GX4 (Register 2) using Modbus-Protocol...\n\n", kReadEc25,
     kEc25Failed},
    {"resistance", "Resistance", 10, C::kTenths, kOhms, "read_resistance_from_GX4", res::GX4_PANEL,
     res::GX4_RESISTANCE,
     "Reading resistance from sensor GX4 (Register 10) using Modbus-Protocol...\n\n",
     kReadResistance, kResistanceFailed},

    {"temperature", "Temperature", 0, C::kOffsetTemperature, kCelsius, "read_temperature_from_RB9",
     res::RB9_PANEL, res::RB9_TEMPERATURE,
     "Reading temperature from sensor RB9 (Register 0) using Modbus-Protocol...\n\n",
     kReadTemperature, kTemperatureFailed},
    {"humidity", "Relative humidity", 6, C::kHundredths, kPercent, "read_humidity_from_RB9",
     res::RB9_PANEL, res::RB9_HUMIDITY,
     "Reading humidity from sensor RB9 (Register 6) using Modbus-Protocol...\n\n", kReadHumidity,
     kHumidityFailed},
}};

constexpr std::span<const Quantity> kAll(kQuantities);

const std::array<SensorType, 7> kTypes = {{
    {"QD8", 7, res::QD8_PANEL, "soil water content in five fields and TDR times, temperature",
     kAll.subspan(0, 11)},
    {"KV42", 1, res::KV42_PANEL, "soil water content, permittivity, temperature",
     kAll.subspan(11, 4)},
    {"Bellwick", 3, res::BELLWICK_PANEL, "soil water content, temperature", kAll.subspan(15, 3)},
    {"LW3", 2, res::LW3_PANEL, "temperature", kAll.subspan(18, 1)},
    {"HN6", 6, res::HN6_PANEL, "water level (pressure)", kAll.subspan(19, 1)},
    {"GX4", 5, res::GX4_PANEL, "electrical conductivity, temperature", kAll.subspan(20, 4)},
    {"RB9", 4, res::RB9_PANEL, "air humidity, temperature", kAll.subspan(24, 2)},
}};

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::span<const SensorType> sensor_types() {
    return kTypes;
}
std::span<const Quantity> all_quantities() {
    return kQuantities;
}

const SensorType* find_type(std::string_view name) {
    for (const SensorType& t : kTypes) {
        if (same_name(name, t.name)) {
            return &t;
        }
    }
    return nullptr;
}

const SensorType* find_type_by_ring(int ring_value) {
    for (const SensorType& t : kTypes) {
        if (t.ring_value == ring_value) {
            return &t;
        }
    }
    return nullptr;
}

const Quantity* find_quantity(const SensorType& type, std::string_view name) {
    for (const Quantity& q : type.quantities) {
        if (same_name(name, q.name)) {
            return &q;
        }
    }
    return nullptr;
}

const Quantity* find_quantity_by_callback(std::string_view callback) {
    for (const Quantity& q : kQuantities) {
        if (callback == q.callback) {
            return &q;
        }
    }
    return nullptr;
}

const SensorType* type_of(const Quantity& quantity) {
    for (const SensorType& t : kTypes) {
        if (&quantity >= t.quantities.data() &&
            &quantity < t.quantities.data() + t.quantities.size()) {
            return &t;
        }
    }
    return nullptr;
}

int decimals(Conversion conversion) {
    switch (conversion) {
        case Conversion::kOffsetTemperature:
        case Conversion::kHundredths:
            return 2;
        case Conversion::kTenths:
            return 1;
        case Conversion::kWholeNumber:
            return 0;
    }
    return 0;
}

const char* scaling_text(Conversion conversion) {
    switch (conversion) {
        case Conversion::kOffsetTemperature:
            return "(raw - 10000) / 100";
        case Conversion::kHundredths:
            return "raw / 100";
        case Conversion::kTenths:
            return "raw / 10";
        case Conversion::kWholeNumber:
            return "raw";
    }
    return "raw";
}

std::string format_value(const Quantity& quantity, unsigned raw) {
    char text[32];
    format_measurement(quantity.conversion, raw, text, sizeof text);
    return text;
}

double scaled_value(const Quantity& quantity, unsigned raw) {
    const double value = static_cast<double>(raw & 0xFFFFu);
    switch (quantity.conversion) {
        case Conversion::kOffsetTemperature:
            return (value - 10000.0) / 100.0;
        case Conversion::kHundredths:
            return value / 100.0;
        case Conversion::kTenths:
            return value / 10.0;
        case Conversion::kWholeNumber:
            return value;
    }
    return value;
}

}  // namespace sensors

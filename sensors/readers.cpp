#include "sensors/readers.h"

#include <array>
#include <cstring>
#include <utility>

#include "app/state.h"
#include "modbus/frame.h"
#include "modbus/telegram.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/main_fields.h"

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
constexpr const char* kQd8TemperatureFailed =
    "\nError during reading temperature value!\n\nPlease check:\n- cable connections to sensor\n"
    "- sensor power supply\n- switch sensor to Modbus-Mode\n\n";
constexpr const char* kQd8VwcFailed =
    "\nError during reading vwc value!\n\nPlease check:\n- cable connections to sensor\n"
    "- sensor power supply\n- switch sensor to Modbus-Mode\n\n";
constexpr const char* kQd8TdrTimeFailed =
    "\nError during reading TDR time value!\n\nPlease check:\n- cable connections to sensor\n"
    "- sensor power supply\n- switch sensor to Modbus-Mode\n\n";
constexpr const char* kCountsFailed =
    "\nError during reading counts value!\n\nPlease check:\n- Modbus address\n"
    "- cable connections to sensor\n- sensor power supply\n- switch sensor to Modbus-Mode\n\n";
constexpr const char* kPermittivityFailed =
    "\nError during reading permittivity value!\n\nPlease check:\n- Modbus address\n"
    "- cable connections to sensor\n- sensor power supply\n- switch sensor to Modbus-Mode\n\n";
constexpr const char* kWaterContentFailed =
    "\nError during reading water content value!\n\nPlease check:\n- Modbus address\n"
    "- cable connections to sensor\n- sensor power supply\n- switch sensor to Modbus-Mode\n\n";
constexpr const char* kTemperatureFailed =
    "\nError during reading temperature value!\n\nPlease check:\n- Modbus address\n"
    "- cable connections to sensor\n- sensor power supply\n- switch sensor to Modbus-Mode\n\n";
constexpr const char* kEcFailed =
    "\nError during reading EC value!\n\nPlease check:\n- Modbus address\n"
    "- cable connections to sensor\n- sensor power supply\n- switch sensor to Modbus-Mode\n\n";
constexpr const char* kEc25Failed =
    "\nError during reading EC25 value!\n\nPlease check:\n- Modbus address\n"
    "- cable connections to sensor\n- sensor power supply\n- switch sensor to Modbus-Mode\n\n";
constexpr const char* kResistanceFailed =
    "\nError during reading resistance value!\n\nPlease check:\n- Modbus address\n"
    "- cable connections to sensor\n- sensor power supply\n- switch sensor to Modbus-Mode\n\n";
constexpr const char* kWaterLevelFailed =
    "\nError during reading water level value!\n\nPlease check:\n- Modbus address\n"
    "- cable connections to sensor\n- sensor power supply\n- switch sensor to Modbus-Mode\n\n";
constexpr const char* kHumidityFailed =
    "\nError during reading humidity value!\n\nPlease check:\n- Modbus address\n"
    "- cable connections to sensor\n- sensor power supply\n- switch sensor to Modbus-Mode\n\n";

using C = Conversion;

// The register map. The KV42 texts call that type by its older name, KVR42.
constexpr std::array<Reader, 26> kReaders = {{
    {"read_temperature_from_QD8", &QD8_panel, res::QD8_TEMPERATURE, 0, C::kOffsetTemperature,
     "Reading temperature (Register 0) using Modbus-Protocol...\n\n", kReadTemperatureQd8,
     kQd8TemperatureFailed},
    {"read_vwc_field1_from_QD8", &QD8_panel, res::QD8_VWC_FIELD[0], 50, C::kHundredths,
     "Reading water content from field 1 (Register 50) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 1!", kQd8VwcFailed},
    {"read_vwc_field2_from_QD8", &QD8_panel, res::QD8_VWC_FIELD[1], 51, C::kHundredths,
     "Reading water content from field 2 (Register 51) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 2!", kQd8VwcFailed},
    {"read_vwc_field3_from_QD8", &QD8_panel, res::QD8_VWC_FIELD[2], 52, C::kHundredths,
     "Reading water content from field 3 (Register 52) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 3!", kQd8VwcFailed},
    {"read_vwc_field4_from_QD8", &QD8_panel, res::QD8_VWC_FIELD[3], 53, C::kHundredths,
     "Reading water content from field 4 (Register 53) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 4!", kQd8VwcFailed},
    {"read_vwc_field5_from_QD8", &QD8_panel, res::QD8_VWC_FIELD[4], 54, C::kHundredths,
     "Reading water content from field 5 (Register 54) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 5!", kQd8VwcFailed},
    {"read_time_field1_from_QD8", &QD8_panel, res::QD8_TIME_FIELD[0], 60, C::kWholeNumber,
     "Reading TDR time from field 1 (Register 60) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 1!", kQd8TdrTimeFailed},
    {"read_time_field2_from_QD8", &QD8_panel, res::QD8_TIME_FIELD[1], 61, C::kWholeNumber,
     "Reading TDR time from field 2 (Register 61) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 2!", kQd8TdrTimeFailed},
    {"read_time_field3_from_QD8", &QD8_panel, res::QD8_TIME_FIELD[2], 62, C::kWholeNumber,
     "Reading TDR time from field 3 (Register 62) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 3!", kQd8TdrTimeFailed},
    {"read_time_field4_from_QD8", &QD8_panel, res::QD8_TIME_FIELD[3], 63, C::kWholeNumber,
     "Reading TDR time from field 4 (Register 63) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 4!", kQd8TdrTimeFailed},
    {"read_time_field5_from_QD8", &QD8_panel, res::QD8_TIME_FIELD[4], 64, C::kWholeNumber,
     "Reading TDR time from field 5 (Register 64) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 5!", kQd8TdrTimeFailed},

    {"read_counts_from_KV42", &KV42_panel, res::KV42_COUNTS, 3, C::kWholeNumber,
     "Reading counts from KVR42 (Register 3) using Modbus-Protocol...\n\n", kReadCounts,
     kCountsFailed},
    {"read_permittivity_from_KV42", &KV42_panel, res::KV42_PERMITTIVITY, 2, C::kHundredths,
     "Reading permittivity from KVR42 (Register 2) using Modbus-Protocol...\n\n",
     kReadPermittivity, kPermittivityFailed},
    {"read_vwc_from_KV42", &KV42_panel, res::KV42_VWC, 1, C::kHundredths,
     "Reading water content (VWC) from KVR42 (Register 1) using Modbus-Protocol...\n\n",
     kReadWaterContent, kWaterContentFailed},
    {"read_temperature_from_KV42", &KV42_panel, res::KV42_TEMPERATURE, 0, C::kOffsetTemperature,
     "Reading temperature from KVR42 (Register 0) using Modbus-Protocol...\n\n", kReadTemperature,
     kTemperatureFailed},

    {"read_counts_from_Bellwick", &Bellwick_panel, res::BELLWICK_COUNTS, 3, C::kWholeNumber,
     "Reading counts from Bellwick (Register 3) using Modbus-Protocol...\n\n", kReadCounts,
     kCountsFailed},
    {"read_vwc_from_Bellwick", &Bellwick_panel, res::BELLWICK_VWC, 1, C::kHundredths,
     "Reading water content (VWC) from Bellwick (Register 1) using Modbus-Protocol...\n\n",
     kReadWaterContent, kWaterContentFailed},
    {"read_temperature_from_Bellwick", &Bellwick_panel, res::BELLWICK_TEMPERATURE, 0,
     C::kOffsetTemperature,
     "Reading temperature from Bellwick (Register 0) using Modbus-Protocol...\n\n",
     kReadTemperature, kTemperatureFailed},

    {"read_temperature_from_LW3", &LW3_panel, res::LW3_TEMPERATURE, 0, C::kOffsetTemperature,
     "Reading temperature from LW3 (Register 0) using Modbus-Protocol...\n\n", kReadTemperature,
     kTemperatureFailed},

    {"read_level_from_HN6", &HN6_panel, res::HN6_LEVEL, 0, C::kWholeNumber,
     "Reading water level from pressure level sensor HN6 (Register 0) using "
     "Modbus-Protocol...\n\n",
     kReadWaterLevel, kWaterLevelFailed},

    {"read_EC_value_from_GX4", &GX4_panel, res::GX4_EC, 1, C::kWholeNumber,
     "Reading EC value from sensor GX4 (Register 1) using Modbus-Protocol...\n\n", kReadEc,
     kEcFailed},
    {"read_EC25_from_GX4", &GX4_panel, res::GX4_EC25, 2, C::kWholeNumber,
     "Reading EC25 value from sensor GX4 (Register 2) using Modbus-Protocol...\n\n", kReadEc25,
     kEc25Failed},
    {"read_temperature_from_GX4", &GX4_panel, res::GX4_TEMPERATURE, 0, C::kOffsetTemperature,
     "Reading temperature from sensor GX4 (Register 0) using Modbus-Protocol...\n\n",
     kReadTemperature, kTemperatureFailed},
    {"read_resistance_from_GX4", &GX4_panel, res::GX4_RESISTANCE, 10, C::kTenths,
     "Reading resistance from sensor GX4 (Register 10) using Modbus-Protocol...\n\n",
     kReadResistance, kResistanceFailed},

    {"read_humidity_from_RB9", &RB9_panel, res::RB9_HUMIDITY, 6, C::kHundredths,
     "Reading humidity from sensor RB9 (Register 6) using Modbus-Protocol...\n\n",
     kReadHumidity, kHumidityFailed},
    {"read_temperature_from_RB9", &RB9_panel, res::RB9_TEMPERATURE, 0, C::kOffsetTemperature,
     "Reading temperature from sensor RB9 (Register 0) using Modbus-Protocol...\n\n",
     kReadTemperature, kTemperatureFailed},
}};

// The registry wants a plain function per control; each row gets one that runs the routine
// on that row.
template <std::size_t I>
int reader_callback(int /*panel*/, int /*control*/, int event, void* /*callback_data*/,
                    int /*event_data1*/, int /*event_data2*/) {
    return read_measurement(kReaders[I], event);
}

template <std::size_t... I>
constexpr std::array<CtrlCallbackPtr, sizeof...(I)> make_callbacks(std::index_sequence<I...>) {
    return {&reader_callback<I>...};
}

constexpr auto kCallbacks = make_callbacks(std::make_index_sequence<kReaders.size()>());

}  // namespace

std::span<const Reader> readers() { return kReaders; }

const Reader* find_reader(const char* callback_name) {
    for (const Reader& r : kReaders) {
        if (std::strcmp(r.callback_name, callback_name) == 0) {
            return &r;
        }
    }
    return nullptr;
}

int read_measurement(const Reader& reader, int event) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    message_box_replace(reader.start_text);
    parse_comport_field();
    int address = 0;
    const bool have_address = parse_modbus_address_field(&address);
    // Cleared before anything is sent, so a request that never left shows no stale value.
    SetCtrlValAnsi(*reader.panel, reader.field, "");
    if (!have_address) {
        message_box_append(kAddressNotANumberText);
        return 0;
    }
    last_status = SendModbusTelegram(com_port, address & 0xFF, modbus::kReadHoldingRegisters,
                                     reader.reg, 1);
    if (last_status != 0) {
        return 0;
    }
    int raw = 0;
    int unused = 0;
    last_status = ReceiveModbusTelegram7(com_port, &raw, &unused);
    if (last_status != 0) {
        message_box_append(reader.failure_text);
        SetCtrlValAnsi(*reader.panel, reader.field, kErrorValueText);
        return 0;
    }
    message_box_append(reader.success_text);
    format_measurement(reader.conversion, static_cast<unsigned>(raw), text_buffer,
                       sizeof text_buffer);
    SetCtrlValAnsi(*reader.panel, reader.field, text_buffer);
    return 0;
}

void register_reader_callbacks(ui::CallbackRegistry& registry) {
    for (std::size_t i = 0; i < kReaders.size(); ++i) {
        registry.add_control(kReaders[i].callback_name, kCallbacks[i]);
    }
}

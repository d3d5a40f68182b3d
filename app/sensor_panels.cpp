/*
 * Ties the sensor catalogue to the window through two constant tables, one row for each quantity
 * and one for each sensor type. From catalogue to window, an entry's position in the catalogue's
 * own storage is the index of its row; from window to catalogue, a table is searched and the entry
 * at the same index is returned. Nothing but the order links the two sides, so a new quantity or
 * type needs its row at the same place here, and a swapped pair compiles yet shows one sensor's
 * texts and fields for another.
 */
#include "app/sensor_panels.h"

#include <array>
#include <cstddef>

#include "app/catalogue.h"

namespace app {
namespace {

// Success texts. Like the field texts they stand alone in the transcript, so they carry no
// line break of their own.
constexpr const char* kReadTemperatureQd8 = "Successfully read temperature!";
// Shared by the temperature rows of KV42, Bellwick, LW3, GX4 and RB9, so a new wording shows for
// all five; the QD8 has its own text above.
constexpr const char* kReadTemperature = "Successfully read temperature from sensor!";
constexpr const char* kReadCounts = "Successfully read counts from sensor!";
constexpr const char* kReadPermittivity = "Successfully read permittivity from sensor!";
// Serves KV42 and Bellwick, which have one water content each. The QD8 rows spell out their texts
// instead, since those name the field.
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
// The argument must be a string literal, because the text is built by joining adjacent literals at
// compile time; a variable would not compile. The empty item adds nothing, so the list starts with
// the cable connections.
#define FIELDPROBE_QD8_FAILURE(what) \
    "\nError during reading " what " value!" FIELDPROBE_CHECK_LIST("")
// The address item carries its own line break and so becomes the first line of the list, ahead of
// the cable connections.
#define FIELDPROBE_FAILURE(what) \
    "\nError during reading " what " value!" FIELDPROBE_CHECK_LIST("- Modbus address\n")

// Differs from kTemperatureFailed only in lacking the Modbus address item, so the two cannot be
// merged.
constexpr const char* kQd8TemperatureFailed = FIELDPROBE_QD8_FAILURE("temperature");
// Used by all five water content fields. It does not say which field failed; the start text of the
// reading does.
constexpr const char* kQd8VwcFailed = FIELDPROBE_QD8_FAILURE("vwc");
// Likewise one text for the five TDR time fields, with the field number left to the start text.
constexpr const char* kQd8TdrTimeFailed = FIELDPROBE_QD8_FAILURE("TDR time");
constexpr const char* kCountsFailed = FIELDPROBE_FAILURE("counts");
constexpr const char* kPermittivityFailed = FIELDPROBE_FAILURE("permittivity");
constexpr const char* kWaterContentFailed = FIELDPROBE_FAILURE("water content");
// Used by the temperature rows of every type but the QD8.
constexpr const char* kTemperatureFailed = FIELDPROBE_FAILURE("temperature");
constexpr const char* kEcFailed = FIELDPROBE_FAILURE("EC");
constexpr const char* kEc25Failed = FIELDPROBE_FAILURE("EC25");
constexpr const char* kResistanceFailed = FIELDPROBE_FAILURE("resistance");
constexpr const char* kWaterLevelFailed = FIELDPROBE_FAILURE("water level");
constexpr const char* kHumidityFailed = FIELDPROBE_FAILURE("humidity");

#undef FIELDPROBE_FAILURE
#undef FIELDPROBE_QD8_FAILURE
#undef FIELDPROBE_CHECK_LIST

// In the order of sensors::all_quantities(). The KV42 texts call that type by its older name,
// KVR42.
constexpr std::array<Reader, sensors::kQuantityCount> kReaders = {{
    {"read_temperature_from_QD8", res::QD8_PANEL, res::QD8_TEMPERATURE,
     "Reading temperature (Register 0) using Modbus-Protocol...\n\n", kReadTemperatureQd8,
     kQd8TemperatureFailed},
    {"read_vwc_field1_from_QD8", res::QD8_PANEL, res::QD8_VWC_FIELD[0],
     "Reading water content from field 1 (Register 50) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 1!", kQd8VwcFailed},
    {"read_vwc_field2_from_QD8", res::QD8_PANEL, res::QD8_VWC_FIELD[1],
     "Reading water content from field 2 (Register 51) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 2!", kQd8VwcFailed},
    {"read_vwc_field3_from_QD8", res::QD8_PANEL, res::QD8_VWC_FIELD[2],
     "Reading water content from field 3 (Register 52) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 3!", kQd8VwcFailed},
    {"read_vwc_field4_from_QD8", res::QD8_PANEL, res::QD8_VWC_FIELD[3],
     "Reading water content from field 4 (Register 53) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 4!", kQd8VwcFailed},
    {"read_vwc_field5_from_QD8", res::QD8_PANEL, res::QD8_VWC_FIELD[4],
     "Reading water content from field 5 (Register 54) using Modbus-Protocol...\n\n",
     "Successfully read water content from field 5!", kQd8VwcFailed},
    {"read_time_field1_from_QD8", res::QD8_PANEL, res::QD8_TIME_FIELD[0],
     "Reading TDR time from field 1 (Register 60) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 1!", kQd8TdrTimeFailed},
    {"read_time_field2_from_QD8", res::QD8_PANEL, res::QD8_TIME_FIELD[1],
     "Reading TDR time from field 2 (Register 61) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 2!", kQd8TdrTimeFailed},
    {"read_time_field3_from_QD8", res::QD8_PANEL, res::QD8_TIME_FIELD[2],
     "Reading TDR time from field 3 (Register 62) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 3!", kQd8TdrTimeFailed},
    {"read_time_field4_from_QD8", res::QD8_PANEL, res::QD8_TIME_FIELD[3],
     "Reading TDR time from field 4 (Register 63) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 4!", kQd8TdrTimeFailed},
    {"read_time_field5_from_QD8", res::QD8_PANEL, res::QD8_TIME_FIELD[4],
     "Reading TDR time from field 5 (Register 64) using Modbus-Protocol...\n\n",
     "Successfully read TDR time from field 5!", kQd8TdrTimeFailed},
    {"read_temperature_from_KV42", res::KV42_PANEL, res::KV42_TEMPERATURE,
     "Reading temperature from KVR42 (Register 0) using Modbus-Protocol...\n\n", kReadTemperature,
     kTemperatureFailed},
    {"read_vwc_from_KV42", res::KV42_PANEL, res::KV42_VWC,
     "Reading water content (VWC) from KVR42 (Register 1) using Modbus-Protocol...\n\n",
     kReadWaterContent, kWaterContentFailed},
    {"read_permittivity_from_KV42", res::KV42_PANEL, res::KV42_PERMITTIVITY,
     "Reading permittivity from KVR42 (Register 2) using Modbus-Protocol...\n\n", kReadPermittivity,
     kPermittivityFailed},
    {"read_counts_from_KV42", res::KV42_PANEL, res::KV42_COUNTS,
     "Reading counts from KVR42 (Register 3) using Modbus-Protocol...\n\n", kReadCounts,
     kCountsFailed},
    {"read_temperature_from_Bellwick", res::BELLWICK_PANEL, res::BELLWICK_TEMPERATURE,
     "Reading temperature from Bellwick (Register 0) using Modbus-Protocol...\n\n",
     kReadTemperature, kTemperatureFailed},
    {"read_vwc_from_Bellwick", res::BELLWICK_PANEL, res::BELLWICK_VWC,
     "Reading water content (VWC) from Bellwick (Register 1) using Modbus-Protocol...\n\n",
     kReadWaterContent, kWaterContentFailed},
    {"read_counts_from_Bellwick", res::BELLWICK_PANEL, res::BELLWICK_COUNTS,
     "Reading counts from Bellwick (Register 3) using Modbus-Protocol...\n\n", kReadCounts,
     kCountsFailed},
    {"read_temperature_from_LW3", res::LW3_PANEL, res::LW3_TEMPERATURE,
     "Reading temperature from LW3 (Register 0) using Modbus-Protocol...\n\n", kReadTemperature,
     kTemperatureFailed},
    {"read_level_from_HN6", res::HN6_PANEL, res::HN6_LEVEL,
     "Reading water level from pressure level sensor HN6 (Register 0) using "
     "Modbus-Protocol...\n\n",
     kReadWaterLevel, kWaterLevelFailed},
    {"read_temperature_from_GX4", res::GX4_PANEL, res::GX4_TEMPERATURE,
     "Reading temperature from sensor GX4 (Register 0) using Modbus-Protocol...\n\n",
     kReadTemperature, kTemperatureFailed},
    {"read_EC_value_from_GX4", res::GX4_PANEL, res::GX4_EC,
     "Reading EC value from sensor GX4 (Register 1) using Modbus-Protocol...\n\n", kReadEc,
     kEcFailed},
    {"read_EC25_from_GX4", res::GX4_PANEL, res::GX4_EC25,
     "Reading EC25 value from sensor GX4 (Register 2) using Modbus-Protocol...\n\n", kReadEc25,
     kEc25Failed},
    {"read_resistance_from_GX4", res::GX4_PANEL, res::GX4_RESISTANCE,
     "Reading resistance from sensor GX4 (Register 10) using Modbus-Protocol...\n\n",
     kReadResistance, kResistanceFailed},
    {"read_temperature_from_RB9", res::RB9_PANEL, res::RB9_TEMPERATURE,
     "Reading temperature from sensor RB9 (Register 0) using Modbus-Protocol...\n\n",
     kReadTemperature, kTemperatureFailed},
    {"read_humidity_from_RB9", res::RB9_PANEL, res::RB9_HUMIDITY,
     "Reading humidity from sensor RB9 (Register 6) using Modbus-Protocol...\n\n", kReadHumidity,
     kHumidityFailed},
}};

// In the order of sensors::sensor_types().
struct TypePanel {
    // The value the ring delivers, not a position in this table, so finding a type by it takes a
    // search.
    int ring_value;
    // A resource id, not a handle: Panels::by_resource turns it into the handle that the panel
    // calls take.
    int panel;
};
// The ring values cover 1 to 7, each once, so a search has at most one match. They do not follow
// the catalogue's order: the first type has 7, the second 1. A row too many fails to compile, but
// a missing one would be filled with zeros without an error.
constexpr std::array<TypePanel, 7> kTypePanels = {{
    {7, res::QD8_PANEL},
    {1, res::KV42_PANEL},
    {3, res::BELLWICK_PANEL},
    {2, res::LW3_PANEL},
    {6, res::HN6_PANEL},
    {5, res::GX4_PANEL},
    {4, res::RB9_PANEL},
}};

// Subtracting the pointers gives the distance in elements, not bytes: the fourth type yields 3,
// the row of the LW3. The reference must be to an element of the catalogue itself; a copy of a
// SensorType lies elsewhere and has no valid index.
std::size_t index_of(const sensors::SensorType& type) {
    return static_cast<std::size_t>(&type - sensors::sensor_types().data());
}

}  // namespace

// Works by position as index_of does, so the quantity must be an element of all_quantities() and
// not a copy. The one at index 12, for example, gets the row of read_vwc_from_KV42.
// select_sensor_type passes in what a type lists as its quantities, so those have to lie in that
// same storage.
const Reader& reader_of(const sensors::Quantity& quantity) {
    return kReaders[static_cast<std::size_t>(&quantity - sensors::all_quantities().data())];
}

// The reverse of reader_of: "read_level_from_HN6" matches row 19, and the result points at the
// catalogue's entry 19. The catalogue keeps ownership, and that pointer can go straight back into
// reader_of.
const sensors::Quantity* find_quantity_by_callback(std::string_view callback) {
    for (std::size_t i = 0; i < kReaders.size(); ++i) {
        // Compares the characters, not the pointers, and needs the whole name in the same case.
        if (callback == kReaders[i].callback) {
            return &sensors::all_quantities()[i];
        }
    }
    return nullptr;
}

// For the QD8 the index is 0 and the result 7. find_type_by_ring undoes this.
int ring_value_of(const sensors::SensorType& type) {
    return kTypePanels[index_of(type)].ring_value;
}

int panel_of(const sensors::SensorType& type) {
    return kTypePanels[index_of(type)].panel;
}

// Searches by value because ring values and positions differ: 4 is found at index 6 and gives the
// RB9. select_sensor_type counts on null for 0, the value it uses when the ring could not be read.
const sensors::SensorType* find_type_by_ring(int ring_value) {
    for (std::size_t i = 0; i < kTypePanels.size(); ++i) {
        if (kTypePanels[i].ring_value == ring_value) {
            return &sensors::sensor_types()[i];
        }
    }
    return nullptr;
}

}  // namespace app

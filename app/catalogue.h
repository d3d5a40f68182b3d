#pragma once
// Panels and controls by resource id: every callback reaches a control through these names,
// never through a bare number. The handles of the loaded panels are in the session.

namespace res {

// Resource panel ids.
inline constexpr int MAIN_PANEL = 4;
inline constexpr int SPARE_PANEL = 5;  // loaded at start-up, never shown
inline constexpr int SEARCH_PANEL = 7;
inline constexpr int ADVANCED_SETTINGS_PANEL = 3;
inline constexpr int QD8_PANEL = 9;
inline constexpr int KV42_PANEL = 8;
inline constexpr int BELLWICK_PANEL = 1;
inline constexpr int LW3_PANEL = 10;
inline constexpr int HN6_PANEL = 6;
inline constexpr int GX4_PANEL = 2;
inline constexpr int RB9_PANEL = 11;

// Main panel.
inline constexpr int MAIN_MODBUS_ADDRESS_FIELD = 2;
inline constexpr int MAIN_COMPORT_FIELD = 3;
inline constexpr int MAIN_SENSOR_TYPE_RING = 10;
inline constexpr int MAIN_NEW_ADDRESS_FIELD = 33;
inline constexpr int MAIN_MESSAGE_BOX = 36;
inline constexpr int MAIN_QUIT_BUTTON = 37;
inline constexpr int MAIN_SWITCH_TO_MODBUS_BUTTON = 35;
inline constexpr int MAIN_SWITCH_TO_RAVO_BUTTON = 38;
inline constexpr int MAIN_SEARCH_PORTS_BUTTON = 45;
inline constexpr int MAIN_PROGRAM_ADDRESS_BUTTON = 34;
inline constexpr int MAIN_HEADER_TEXT = 7;
inline constexpr int MAIN_LOG_BOX = 50;
inline constexpr int MAIN_LOG_LABEL = 51;
inline constexpr int MAIN_SAVE_LOG_BUTTON = 52;
inline constexpr int MAIN_STATUS_TEXT = 53;
inline constexpr int MAIN_BUSY_TEXT = 54;
inline constexpr int MAIN_CANCEL_BUTTON = 55;
inline constexpr int MAIN_FIND_SENSOR_BUTTON = 60;
inline constexpr int MAIN_COMMISSION_BUTTON = 70;

// On every sensor panel: the button that reads each quantity of the panel in turn.
inline constexpr int SENSOR_READ_ALL_BUTTON = 60;
// On every sensor panel, beside "Read all": opens the Monitor window for the panel's sensor.
inline constexpr int SENSOR_MONITOR_BUTTON = 150;
// The unit beside a value field is a label whose id is the field's plus this.
inline constexpr int kUnitLabelOffset = 100;

// Search panel.
inline constexpr int SEARCH_COMPORT_LISTBOX = 4;
inline constexpr int SEARCH_CLOSE_BUTTON = 5;
// The device behind the current entry, so that it shows without hovering over the entry.
inline constexpr int SEARCH_DEVICE_LABEL = 7;

// Advanced settings panel.
inline constexpr int ADVANCED_PARITY_SWITCH = 5;
inline constexpr int ADVANCED_CLOSE_BUTTON = 7;

// Value fields of the sensor panels.
inline constexpr int QD8_TEMPERATURE = 33;
inline constexpr int QD8_VWC_FIELD[5] = {31, 28, 25, 22, 19};
inline constexpr int QD8_TIME_FIELD[5] = {16, 13, 10, 7, 4};
inline constexpr int KV42_COUNTS = 10;
inline constexpr int KV42_PERMITTIVITY = 9;
inline constexpr int KV42_VWC = 8;
inline constexpr int KV42_TEMPERATURE = 7;
inline constexpr int BELLWICK_COUNTS = 8;
inline constexpr int BELLWICK_VWC = 7;
inline constexpr int BELLWICK_TEMPERATURE = 6;
inline constexpr int LW3_TEMPERATURE = 3;
inline constexpr int HN6_LEVEL = 3;
inline constexpr int GX4_EC = 12;
inline constexpr int GX4_EC25 = 11;
inline constexpr int GX4_TEMPERATURE = 10;
inline constexpr int GX4_RESISTANCE = 3;
inline constexpr int RB9_HUMIDITY = 8;
inline constexpr int RB9_TEMPERATURE = 6;

}  // namespace res

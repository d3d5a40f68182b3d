// fieldprobe [OPTIONS] read SENSOR QUANTITY|all [OPTIONS]
//
// The measurement buttons of the sensor panels, by sensor type and quantity. One quantity:
// the transcript, then the value on a line of its own. `all`: one line per quantity, in the
// order of the panel, with the transcript of each failed read on stderr.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "app/state.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "modbus/telegram.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/model.h"
#include "sensors/readers.h"

namespace cli {
namespace {

// ordered: the quantities keep the order of the panel.
using json = nlohmann::ordered_json;

struct Quantity {
    const char* word;      // as typed after the sensor name
    const char* callback;  // the reader behind it
};

struct SensorType {
    const char* name;
    std::vector<Quantity> quantities;  // top to bottom on the panel, left column first
};

const std::vector<SensorType>& sensor_types() {
    static const std::vector<SensorType> kTypes = {
        {"QD8",
         {{"temperature", "read_temperature_from_QD8"},
          {"vwc1", "read_vwc_field1_from_QD8"},
          {"vwc2", "read_vwc_field2_from_QD8"},
          {"vwc3", "read_vwc_field3_from_QD8"},
          {"vwc4", "read_vwc_field4_from_QD8"},
          {"vwc5", "read_vwc_field5_from_QD8"},
          {"time1", "read_time_field1_from_QD8"},
          {"time2", "read_time_field2_from_QD8"},
          {"time3", "read_time_field3_from_QD8"},
          {"time4", "read_time_field4_from_QD8"},
          {"time5", "read_time_field5_from_QD8"}}},
        {"KV42",
         {{"temperature", "read_temperature_from_KV42"},
          {"vwc", "read_vwc_from_KV42"},
          {"permittivity", "read_permittivity_from_KV42"},
          {"counts", "read_counts_from_KV42"}}},
        {"Bellwick",
         {{"temperature", "read_temperature_from_Bellwick"},
          {"vwc", "read_vwc_from_Bellwick"},
          {"counts", "read_counts_from_Bellwick"}}},
        {"LW3", {{"temperature", "read_temperature_from_LW3"}}},
        {"HN6", {{"level", "read_level_from_HN6"}}},
        {"GX4",
         {{"temperature", "read_temperature_from_GX4"},
          {"ec", "read_EC_value_from_GX4"},
          {"ec25", "read_EC25_from_GX4"},
          {"resistance", "read_resistance_from_GX4"}}},
        {"RB9",
         {{"temperature", "read_temperature_from_RB9"},
          {"humidity", "read_humidity_from_RB9"}}},
    };
    return kTypes;
}

constexpr const char* kAll = "all";

bool same_word(const std::string& a, const char* b) {
    return std::equal(a.begin(), a.end(), b, b + std::char_traits<char>::length(b),
                      [](char x, char y) {
                          return std::tolower(static_cast<unsigned char>(x)) ==
                                 std::tolower(static_cast<unsigned char>(y));
                      });
}

std::string sensor_names() {
    std::string names;
    for (const SensorType& t : sensor_types()) {
        names += names.empty() ? t.name : std::string(", ") + t.name;
    }
    return names;
}

std::string quantity_words(const SensorType& type) {
    std::string words;
    for (const Quantity& q : type.quantities) {
        words += words.empty() ? q.word : std::string(", ") + q.word;
    }
    return words + ", " + kAll;
}

const SensorType& find_sensor(const std::string& name) {
    for (const SensorType& t : sensor_types()) {
        if (same_word(name, t.name)) {
            return t;
        }
    }
    throw UsageError {"unknown sensor type '" + name + "'; one of: " + sensor_names()};
}

std::vector<const Quantity*> chosen_quantities(const SensorType& type, const std::string& word) {
    std::vector<const Quantity*> chosen;
    for (const Quantity& q : type.quantities) {
        if (same_word(word, kAll) || same_word(word, q.word)) {
            chosen.push_back(&q);
        }
    }
    if (chosen.empty()) {
        throw UsageError {std::string(type.name) + " has no quantity '" + word +
                          "'; it has: " + quantity_words(type)};
    }
    return chosen;
}

// What the reader left in its value field: a value, "Error", or nothing when no request
// went out.
std::string field_text(const char* callback) {
    const Reader* reader = find_reader(callback);
    const ui::Panel* panel = ui::find_panel(*reader->panel);
    const ui::Control* field = panel != nullptr ? panel->find(reader->field) : nullptr;
    return field != nullptr ? ui::cp1252_to_utf8(field->text) : std::string();
}

bool is_value(const std::string& text) { return !text.empty() && text != kErrorValueText; }

}  // namespace

int run_read(const CommandArgs& command) {
    Session session;
    std::vector<std::string> words;
    // The session must be up before an option can set a field.
    if (!session.start()) {
        return kExitFailed;
    }
    for (size_t i = 0; i < command.args.size(); ++i) {
        const std::string& a = command.args[i];
        if (apply_common_option(session, command.args, i)) {
            continue;
        }
        if (a.starts_with("-")) {
            throw UsageError {"unknown option '" + a + "' (try 'fieldprobe read --help')"};
        }
        words.push_back(a);
    }
    if (words.size() != 2) {
        throw UsageError {"read takes SENSOR and QUANTITY (try 'fieldprobe read --help')"};
    }
    const SensorType& type = find_sensor(words[0]);
    const std::vector<const Quantity*> quantities = chosen_quantities(type, words[1]);
    const bool all = same_word(words[1], kAll);

    json values = json::object();
    bool every_value_read = true;
    for (const Quantity* q : quantities) {
        session.invoke(q->callback);
        print_open_failure_reason();
        const std::string value = field_text(q->callback);
        const std::string transcript = session.message_box();
        const bool ok = is_value(value);
        every_value_read = every_value_read && ok;
        values[q->word] = value;
        if (command.json) {
            continue;
        }
        if (all) {
            std::printf("%s\t%s\n", q->word, value.c_str());
            if (!ok) {
                std::fprintf(stderr, "%s %s:\n", type.name, q->word);
                print_transcript(transcript, stderr);
            }
        } else {
            print_transcript(transcript, stdout);
            std::printf("%s\n", value.c_str());
        }
    }
    if (command.json) {
        json out = {{"sensor", type.name}, {"values", values}, {"ok", every_value_read}};
        if (!all) {
            out["quantity"] = quantities.front()->word;
            out["value"] = values[quantities.front()->word];
            out["transcript"] = session.message_box();
        }
        std::printf("%s\n", out.dump(2).c_str());
    }
    return every_value_read ? kExitOk : kExitFailed;
}

void print_read_help() {
    std::printf(
        "Usage: fieldprobe [OPTIONS] read SENSOR QUANTITY [OPTIONS]\n"
        "       fieldprobe [OPTIONS] read SENSOR all [OPTIONS]\n"
        "\n"
        "Reads one measurement register over Modbus RTU, as the measurement buttons of the\n"
        "sensor panels do, and prints the message box transcript, then the value on a line of\n"
        "its own. With 'all', reads every quantity of the sensor in the order of its panel and\n"
        "prints one line 'QUANTITY<TAB>VALUE' each (the transcript of a failed read goes to\n"
        "stderr). The value is \"Error\" when the sensor did not answer correctly, and empty when\n"
        "no request could be sent (port not available, address not a number).\n"
        "\n"
        "Sensors (any letter case) and their quantities:\n");
    for (const SensorType& t : sensor_types()) {
        std::string words;
        for (const Quantity& q : t.quantities) {
            words += words.empty() ? q.word : std::string(" ") + q.word;
        }
        std::printf("  %-10s%s\n", t.name, words.c_str());
    }
    std::printf(
        "\n"
        "Options:\n%s"
        "\n"
        "With --json: one object {\"sensor\", \"values\": {QUANTITY: VALUE}, \"ok\"}, and for one\n"
        "quantity also \"quantity\", \"value\" and \"transcript\".\n"
        "\n"
        "Examples:\n"
        "  fieldprobe read KV42 temperature --port 1 --address 1\n"
        "  fieldprobe read qd8 all --port 33 --address 5 --timeout 0.5\n"
        "\n"
        "Exit status: 0 every value read, 1 a read failed (\"Error\" or no request sent),\n"
        "2 usage error.\n",
        common_options_help());
}

}  // namespace cli

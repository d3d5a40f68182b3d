// The text forms of a monitor's samples: the time stamp, CSV and JSON lines, across the four
// conversions and the ways a read ends.

#include "sensors/sample_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using modbus::Outcome;
using namespace std::chrono;

system_clock::time_point utc(sys_days day, hours h, minutes m, seconds s, microseconds us) {
    return system_clock::time_point(day) + h + m + s + us;
}

TEST(SampleRecord, TimeIsIso8601UtcToTheMillisecond) {
    const struct {
        system_clock::time_point time;
        const char* text;
    } cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {utc(2024y / 2 / 29, 23h, 59min, 59s, 999000us), "2024-02-29T23:59:59.999Z"},
        // Cut, never rounded up into the next second (or day).
        {utc(2025y / 12 / 31, 23h, 59min, 59s, 999999us), "2025-12-31T23:59:59.999Z"},
        {utc(2026y / 3 / 14, 9h, 26min, 53s, 5000us), "2026-03-14T09:26:53.005Z"},
        {utc(2026y / 3 / 14, 9h, 26min, 53s, 589400us), "2026-03-14T09:26:53.589Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sensors::utc_time_text(c.time), c.text);
    }
}

// GX4: one quantity of each decimals (2, 0, 0, 1), read every way a read can end.
class Gx4Record : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const sensors::Quantity& q : sensors::find_type("GX4")->quantities) {
            quantities_.push_back(&q);
        }
        ASSERT_EQ(quantities_.size(), 4u);
    }

    sensors::Sample sample(std::vector<sensors::Reading> readings) const {
        return {utc(2026y / 3 / 14, 9h, 26min, 53s, 589000us), std::move(readings)};
    }

    std::vector<const sensors::Quantity*> quantities_;
};

TEST_F(Gx4Record, CsvHeaderNamesTheQuantitiesInPanelOrder) {
    EXPECT_EQ(sensors::csv_header(quantities_), "time_utc,temperature,ec,ec25,resistance\n");
    EXPECT_EQ(sensors::csv_header({quantities_.data() + 3, 1}), "time_utc,resistance\n");
    const std::span<const sensors::Quantity* const> last{quantities_.data() + 3, 1};
    EXPECT_TRUE(sensors::heads_columns("time_utc,resistance", last));
    EXPECT_TRUE(sensors::heads_columns("time,resistance", last));  // written before the rename
    EXPECT_FALSE(sensors::heads_columns("time,ec", last));
    EXPECT_FALSE(sensors::heads_columns("time_utc,resistance,ec", last));
}

TEST_F(Gx4Record, RowsShowDisplayDecimalsAndLeaveFailedReadsEmpty) {
    const struct {
        std::vector<sensors::Reading> readings;
        const char* csv;
        const char* json;
    } cases[] = {
        {{{Outcome::kOk, 12150}, {Outcome::kOk, 850}, {Outcome::kOk, 960}, {Outcome::kOk, 1176}},
         "2026-03-14T09:26:53.589Z,21.50,850,960,117.6\n",
         R"({"time":"2026-03-14T09:26:53.589Z","values":)"
         R"({"temperature":21.5,"ec":850,"ec25":960,"resistance":117.6}})"
         "\n"},
        // Below zero, the largest raw values, and a reply from another address, which is
        // another sensor's value and none of this one's.
        {{{Outcome::kOk, 9950},
          {Outcome::kOk, 65535},
          {Outcome::kWrongAddress, 0},
          {Outcome::kOk, 65535}},
         "2026-03-14T09:26:53.589Z,-0.50,65535,,6553.5\n",
         R"({"time":"2026-03-14T09:26:53.589Z","values":)"
         R"({"temperature":-0.5,"ec":65535,"ec25":null,"resistance":6553.5}})"
         "\n"},
        {{{Outcome::kNoReply, 0},
          {Outcome::kOk, 850},
          {Outcome::kBadCrc, 0},
          {Outcome::kException, 0}},
         "2026-03-14T09:26:53.589Z,,850,,\n",
         R"({"time":"2026-03-14T09:26:53.589Z","values":)"
         R"({"temperature":null,"ec":850,"ec25":null,"resistance":null}})"
         "\n"},
        {{{Outcome::kCannotOpen, 0},
          {Outcome::kCannotOpen, 0},
          {Outcome::kShortReply, 0},
          {Outcome::kWriteFailed, 0}},
         "2026-03-14T09:26:53.589Z,,,,\n",
         R"({"time":"2026-03-14T09:26:53.589Z","values":)"
         R"({"temperature":null,"ec":null,"ec25":null,"resistance":null}})"
         "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csv);
        const sensors::Sample s = sample(c.readings);
        EXPECT_EQ(sensors::csv_row(s, quantities_), c.csv);
        const std::string json = sensors::json_line(s, quantities_);
        EXPECT_EQ(json, c.json);
        // One line each, which is what a JSON lines reader takes.
        EXPECT_EQ(json.find('\n'), json.size() - 1);
    }
}

// Several sensors in one record: each column carries its sensor's type and address, so that
// two temperatures stay apart, and its quantity's decimals.
TEST(SampleRecord, ColumnsOfSeveralSensorsNameTheirSensor) {
    const sensors::SensorType& kv42 = *sensors::find_type("KV42");
    const sensors::SensorType& gx4 = *sensors::find_type("GX4");
    sensors::MonitorSettings settings;
    settings.points = {{1, sensors::find_quantity(kv42, "temperature")},
                       {12, sensors::find_quantity(gx4, "temperature")},
                       {12, sensors::find_quantity(gx4, "resistance")},
                       {1, sensors::find_quantity(kv42, "counts")}};
    const std::vector<sensors::Column> columns = sensors::record_columns(settings);

    EXPECT_EQ(sensors::csv_header(columns),
              "time_utc,KV42@1.temperature,GX4@12.temperature,GX4@12.resistance,KV42@1.counts\n");
    EXPECT_TRUE(sensors::heads_columns(
        "time,KV42@1.temperature,GX4@12.temperature,GX4@12.resistance,KV42@1.counts", columns));
    EXPECT_FALSE(
        sensors::heads_columns("time_utc,temperature,temperature,resistance,counts", columns));
    EXPECT_FALSE(sensors::heads_columns(
        "time_utc,KV42@1.temperature,GX4@2.temperature,GX4@2.resistance,KV42@1.counts", columns));

    const sensors::Sample s{
        std::chrono::system_clock::time_point{},
        {{Outcome::kOk, 12150}, {Outcome::kNoReply, 0}, {Outcome::kOk, 1176}, {Outcome::kOk, 7}}};
    EXPECT_EQ(sensors::csv_row(s, columns), "1970-01-01T00:00:00.000Z,21.50,,117.6,7\n");
    EXPECT_EQ(sensors::json_line(s, columns),
              R"({"time":"1970-01-01T00:00:00.000Z","values":{"KV42@1.temperature":21.5,)"
              R"("GX4@12.temperature":null,"GX4@12.resistance":117.6,"KV42@1.counts":7}})"
              "\n");

    // The one sensor's quantities keep their plain names, ahead of the points.
    settings.quantities = {sensors::find_quantity(kv42, "vwc")};
    settings.points.resize(1);
    EXPECT_EQ(sensors::csv_header(sensors::record_columns(settings)),
              "time_utc,vwc,KV42@1.temperature\n");
}

}  // namespace

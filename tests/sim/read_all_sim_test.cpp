// "Read all" of every sensor panel against the simulator, headless: each panel's button reads
// every quantity of its type in panel order and fills every value field, and the log keeps
// one section per quantity.

#include <gtest/gtest.h>

#include <string>

#include "app/catalogue.h"
#include "app/readers.h"
#include "app/sensor_panels.h"
#include "app/session.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"
#include "sensors/catalogue.h"
#include "tests/sim/running_sim.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_env.h"

namespace {

std::string field_text(int panel, int control) {
    const ui::Panel* p = ui::find_panel(panel);
    const ui::Control* c = p != nullptr ? p->find(control) : nullptr;
    return c != nullptr ? c->text : "<no such control>";
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(ReadAllAgainstSim, FillsEveryFieldOfEachPanelType) {
    for (const sensors::SensorType& type : sensors::sensor_types()) {
        SCOPED_TRACE(type.name);
        sim_test::RunningSim sim({"--sensor", std::string(type.name) + "@3"});
        test_support::PortFolder ports;
        ports.link(1, sim.device());
        ASSERT_EQ(test_support::start_headless_ui(), 0);
        app::Session& session = test_support::session();
        session.keep_log = true;  // the window's log, which the command line does not keep
        session.com_timeout = 0.5;
        const int main = session.panels.main;
        SetCtrlValAnsi(main, res::MAIN_COMPORT_FIELD, "1");
        SetCtrlValAnsi(main, res::MAIN_MODBUS_ADDRESS_FIELD, "3");
        SetCtrlValAnsi(main, res::MAIN_SENSOR_TYPE_RING, app::ring_value_of(type));
        CallCtrlCallback(main, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT, 0, 0, nullptr);

        const int panel = session.panels.by_resource(app::panel_of(type));
        ASSERT_EQ(CallCtrlCallback(panel, res::SENSOR_READ_ALL_BUTTON, EVENT_COMMIT, 0, 0, nullptr),
                  0);

        for (const sensors::Quantity& q : type.quantities) {
            const std::string value = field_text(panel, app::reader_of(q).field);
            EXPECT_FALSE(value.empty()) << q.name;
            EXPECT_NE(value, kErrorValueText) << q.name;
        }
        const std::size_t n = type.quantities.size();
        // One section for the whole, then one per quantity, "n of N" in order.
        EXPECT_EQ(count_of(session.log, "] Read all (" + std::string(type.name) + ")\n"), 1u);
        std::size_t at = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string section = std::string("] ") + type.quantities[i].label + " (" +
                                        std::to_string(i + 1) + " of " + std::to_string(n) + ")\n";
            const std::size_t found = session.log.find(section, at);
            ASSERT_NE(found, std::string::npos) << section;
            at = found;
        }
        EXPECT_EQ(count_of(session.log, "PC     --> Sensor: "), n);
        // The message box shows the transcript of the last read, as a single read leaves it.
        EXPECT_TRUE(test_support::message_box_text().starts_with(
            app::reader_of(type.quantities.back()).start_text));
        ui::initialize(nullptr);
    }
}

}  // namespace

// The typed status and the numbers last_status has always held: the Modbus and Ravo families
// keep their numbers (which overlap, -2 and -3), and every other meaning has one of its own.
// Once the serial layer's "no device" and a cancel were both -6 in --json.

#include "app/status.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/serial/serial.h"

namespace {

using app::Status;

// Checks how the outcomes of two protocols and the errors of the serial layer become one Status,
// and how a Status becomes a number and a name. The tests pin fixed numbers, look for clashes
// between statuses, and keep a missing device apart from a cancel. This list feeds the search for
// clashes and is kept by hand: a status left out of it is not compared with the others.
constexpr Status kEvery[] = {
    Status::kOk,
    Status::kCannotOpen,
    Status::kModbusWriteFailed,
    Status::kModbusReadFailed,
    Status::kModbusBadCrc,
    Status::kRavoNoStartByte,
    Status::kRavoBadFrame,
    Status::kModbusException,
    Status::kCancelled,
    Status::kRavoTextTooLong,
    Status::kRavoReplyTooLong,
    Status::kRavoWriteFailed,
    Status::kPortInvalid,
    Status::kPortNotOpen,
    Status::kPortNoDevice,
    Status::kPortBusy,
    Status::kPortNoPermission,
    Status::kPortIoError,
    Status::kPortCancelled,
    Status::kPortTimeout,
};

TEST(Status, TheSpecifiedNumbersStand) {
    // Each row covers two steps, outcome to Status and Status to number. No reply is -3 for Modbus
    // but -2 for Ravo, and a short Modbus reply shares the -3 of no reply.
    const struct {
        Status status;
        int code;
    } fixed[] = {
        {app::modbus_status(modbus::Outcome::kOk), 0},
        {app::modbus_status(modbus::Outcome::kCannotOpen), -1},
        {app::modbus_status(modbus::Outcome::kWriteFailed), -2},
        {app::modbus_status(modbus::Outcome::kNoReply), -3},
        {app::modbus_status(modbus::Outcome::kShortReply), -3},
        {app::modbus_status(modbus::Outcome::kBadCrc), -4},
        {app::ravo_status(ravo::Outcome::kCannotOpen), -1},
        {app::ravo_status(ravo::Outcome::kNoReply), -2},
        {app::ravo_status(ravo::Outcome::kBadFrame), -3},
        {app::open_status(kSerialTimeout), -99},
    };
    for (const auto& f : fixed) {
        EXPECT_EQ(app::status_code(f.status), f.code) << app::status_name(f.status);
    }
}

TEST(Status, OnlyTheTwoProtocolFamiliesShareANumber) {
    std::map<int, std::vector<Status>> by_code;
    std::set<std::string> names;
    for (Status s : kEvery) {
        by_code[app::status_code(s)].push_back(s);
        // insert() reports false for a name already in the set, so names must differ even where
        // two statuses share a number.
        EXPECT_TRUE(names.insert(app::status_name(s)).second) << app::status_name(s);
    }
    for (const auto& [code, statuses] : by_code) {
        if (code == -2) {
            // The vectors compare in order, and each was filled in the order of kEvery: moving the
            // Ravo entry above the Modbus one there would fail this check.
            EXPECT_EQ(statuses,
                      (std::vector<Status>{Status::kModbusWriteFailed, Status::kRavoNoStartByte}));
        } else if (code == -3) {
            EXPECT_EQ(statuses,
                      (std::vector<Status>{Status::kModbusReadFailed, Status::kRavoBadFrame}));
        } else {
            // A code enters the map together with its first status, so a size other than 1 means
            // at least two. The message is built only on failure, which is why reading statuses[1]
            // is in range.
            EXPECT_EQ(statuses.size(), 1u)
                << "code " << code << " means " << app::status_name(statuses[0]) << " and "
                << app::status_name(statuses[1]);
        }
    }
}

TEST(Status, NoDeviceAndCancelledAreTwoThings) {
    const Status no_device = app::open_status(kSerialNoDevice);
    const Status cancelled = app::modbus_status(modbus::Outcome::kCancelled);
    EXPECT_EQ(no_device, Status::kPortNoDevice);
    EXPECT_EQ(cancelled, Status::kCancelled);
    EXPECT_NE(app::status_code(no_device), app::status_code(cancelled));
    // A cancel is the same status whichever protocol was running.
    EXPECT_EQ(app::ravo_status(ravo::Outcome::kCancelled), cancelled);
}

}  // namespace

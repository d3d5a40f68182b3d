#pragma once
// A Ravo line for the tests: a pseudo-terminal linked as COM 7, and frames to answer with.
// RavoPort is the line alone, for the link's own tests, which load no window; RavoLine adds
// the headless panels with the port written into the main panel's COM port field, for the
// operations that read it from there.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace ravo_test {

using test_support::Bytes;

inline constexpr int kPort = 7;
inline constexpr const char* kPortText = "7";
// Short enough to keep the run quick, long enough for a loaded machine to answer within it.
inline constexpr double kShortTimeout = 0.2;

// A frame as the sensor sends it.
Bytes frame(std::string_view text, unsigned header_byte = 0, unsigned header_value = 0);
// Appends the Ravo CRC (high byte first) to a hand-made frame body.
Bytes seal(Bytes body);
// The frame body of `text`, without its CRC.
Bytes body(std::string_view text);
Bytes concat(Bytes a, const Bytes& b);

class RavoPort : public ::testing::Test {
  protected:
    void SetUp() override;
    // Closes the port whatever the test left open.
    void TearDown() override;

    test_support::PtyPair pty_;
    test_support::PortFolder ports_;
    std::string link_;  // the COM link's path, for a WriteFault
};

class RavoLine : public RavoPort {
  protected:
    void SetUp() override;
};

}  // namespace ravo_test

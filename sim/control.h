#pragma once
// Commands that change the line while it runs, as a technician at a commissioning bench
// connects and disconnects sensors. One command a line of text:
//
//   plug KV42@1                 a KV42 answers at address 1 from now on
//   plug KV42@1 refuses-address one whose address register is write-protected
//   unplug 13                   every sensor at address 13 leaves the line
//
// Pure: text in, a change to the Bus and a sentence for the log out.

#include <string>
#include <string_view>
#include <vector>

#include "sim/bus.h"
#include "sim/options.h"

namespace sim {

struct ControlResult {
    bool ok = false;
    std::string message;  // what was done, or why nothing was
};

// Carries out one command on `bus`; sensors it plugs take the configuration's protocol, firmware
// and pinned registers as those on the command line do.
ControlResult apply_control_line(Bus& bus, std::string_view line, const SimConfig& config);

// Collects bytes read from a stream into whole lines.
class LineAssembler {
  public:
    std::vector<std::string> feed(std::string_view bytes);

  private:
    std::string partial_;
};

}  // namespace sim

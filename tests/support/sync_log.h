#pragma once
// Which renames and fsyncs a test's code made, in order, to check that a save is durable: a
// rename is only on disk once the folder holding it has been synced. Binaries linked with
// the fieldprobe_sync_log target have rename(2) and fsync(2) wrapped (-Wl,--wrap=...); the
// calls go through unchanged and are only written down.
//
//   test_support::SyncLog log;
//   SavePanelStateAnsi(panel, "/tmp/x/state", 1);
//   // log.events(): {"fsync /tmp/x/state.tmp", "rename /tmp/x/state", "fsync /tmp/x"}

#include <string>
#include <vector>

namespace test_support {

// Records while it lives; one at a time.
class SyncLog {
  public:
    SyncLog();
    ~SyncLog();
    SyncLog(const SyncLog&) = delete;
    SyncLog& operator=(const SyncLog&) = delete;

    // "rename NEW-PATH" and "fsync PATH-OF-THE-DESCRIPTOR", oldest first.
    std::vector<std::string> events() const;
};

}  // namespace test_support

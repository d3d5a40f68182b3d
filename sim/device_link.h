#pragma once
// The links by which the tool finds the simulator's line (comN in the port folder, or any
// path), and who owns them: a simulator that is killed cannot remove its links, and the next
// one must tell such a leftover from a link that another simulator, or a person, still uses.

#include <string>

namespace sim {

// A link (comN in a port folder, or any path) to the device, removed on destruction if it
// still points there.
//
// Beside the link lies its owner file, PATH.lock: the simulator that made the link holds a
// lock on it for as long as it serves, and has written into it which link it made. That is
// how a later simulator tells a link left behind by a killed one (owner file unlocked, link
// still where that simulator put it) from a link someone serves on, even when the pty
// number has been given to another program since. An existing link is replaced only when it
// is such a leftover, points nowhere, or points to the very pty this simulator was just
// given (its former owner must be gone then); any other link is refused.
class DeviceLink {
  public:
    // Throws std::runtime_error with a sentence for the user when the link cannot be made.
    DeviceLink(std::string link_path, const std::string& device_path);
    ~DeviceLink();
    DeviceLink(DeviceLink&& other) noexcept;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;
    DeviceLink& operator=(DeviceLink&&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string target_;
    int owner_fd_ = -1;  // the locked owner file
};

// Where `--com N` links: FIELDPROBE_PORTS if set, else the default port folder (created).
std::string com_link_path(int port);

}  // namespace sim

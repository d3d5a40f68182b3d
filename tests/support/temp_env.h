#pragma once
// Temporary folders and environment variables that put themselves back, so that tests running
// side by side (ctest -j) never share a port folder or leave a setting behind.

#include <optional>
#include <string>

namespace test_support {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Sets (or, with no value, unsets) one environment variable and restores the old state.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

// A closed-world port folder: FIELDPROBE_PORTS names it for the object's lifetime, so only
// the COM numbers linked here exist.
class PortFolder {
  public:
    PortFolder();
    PortFolder(const PortFolder&) = delete;
    PortFolder& operator=(const PortFolder&) = delete;

    const std::string& path() const { return dir_.path(); }
    // Links comN to `device` (which need not exist) and returns the link's path.
    std::string link(int port, const std::string& device);
    // Points an existing comN at another device, as when an adapter comes back under a new
    // name; the link is replaced in one step, so no open sees it missing.
    std::string relink(int port, const std::string& device);
    // Makes comN a file whose first line is `first_line` (tcp://HOST:PORT: a device server)
    // and returns its path.
    std::string server(int port, const std::string& first_line);

  private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace test_support

/*
 * Sets up throwaway folders, environment variables and COM port entries for tests, and undoes them
 * in the destructors. A port folder is a temporary folder plus a scoped variable naming it; its
 * entries are symlinks to devices or small text files, both named com followed by the number.
 */
#include "tests/support/temp_env.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace test_support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fieldprobe-test-XXXXXX";
    // mkdtemp() fills in the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // Copied, since a later setenv() may invalidate the pointer getenv() returned.
    if (const char* old = std::getenv(name_.c_str()); old != nullptr) {
        saved_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

PortFolder::PortFolder() : env_("FIELDPROBE_PORTS", dir_.path()) {}

std::string PortFolder::link(int port, const std::string& device) {
    const std::string link_path = dir_.path() + "/com" + std::to_string(port);
    std::filesystem::create_symlink(device, link_path);
    return link_path;
}

std::string PortFolder::server(int port, const std::string& first_line) {
    const std::string entry_path = dir_.path() + "/com" + std::to_string(port);
    std::ofstream(entry_path) << first_line << "\n";
    return entry_path;
}

std::string PortFolder::relink(int port, const std::string& device) {
    const std::string link_path = dir_.path() + "/com" + std::to_string(port);
    // rename() replaces the old link atomically; staging in the same folder keeps both names on
    // one file system.
    const std::string staged = link_path + ".new";
    std::filesystem::create_symlink(device, staged);
    std::filesystem::rename(staged, link_path);
    return link_path;
}

}  // namespace test_support

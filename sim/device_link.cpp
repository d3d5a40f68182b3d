#include "sim/device_link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/serial/com_ports.h"

namespace sim {

namespace {

std::string owner_path(const std::string& link) {
    return link + ".lock";
}

// Opens and locks the owner file of a link. Returns the descriptor, with *found_before
// telling whether the file was there already (left by a simulator that was killed), or -1
// when a running simulator holds it.
int lock_owner_file(const std::string& path, bool* found_before) {
    // A simulator that stops removes its owner file while holding the lock; one that
    // opened the file just before may then lock a file that is no longer there. It sees
    // that (the path names another file, or none) and tries again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        *found_before = fd < 0 && errno == EEXIST;
        if (*found_before) {
            // Never through a link: the folder may be shared and writable, and a link planted
            // here would have us write the owner record into whatever file it names.
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        }
        if (fd < 0) {
            if (errno == ENOENT) {
                continue;
            }
            if (errno == ELOOP) {
                throw std::runtime_error(path +
                                         " is a symbolic link, not an owner file of ours: "
                                         "remove it if no one else uses it");
            }
            throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -1;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return fd;
        }
        ::close(fd);
    }
    throw std::runtime_error("cannot take " + path + ": it keeps changing");
}

// What the owner file records of a link: where it points, and which link it is. A link made
// afresh by hand to the same pty number is another file (another inode, or the same inode
// number with another change time), so it is never taken for the one a simulator left.
std::string link_record(const std::string& link, const std::string& points_to) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0) {
        return {};
    }
    return points_to + "\n" + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "\n";
}

std::string read_all(int fd) {
    std::string text;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

DeviceLink::DeviceLink(std::string link_path, const std::string& device_path)
    : path_(std::move(link_path)), target_(device_path) {
    namespace fs = std::filesystem;
    bool found_before = false;
    owner_fd_ = lock_owner_file(owner_path(path_), &found_before);
    if (owner_fd_ < 0) {
        const std::string owner = owner_path(path_);
        path_.clear();  // nothing of ours to remove
        throw std::runtime_error(owner + " is held by a running fieldprobe-sim, which serves on " +
                                 "that link; choose another number");
    }
    std::error_code ec;
    const fs::path link(path_);
    const auto fail = [this](const std::string& why) {
        ::unlink(owner_path(path_).c_str());
        ::close(owner_fd_);
        owner_fd_ = -1;
        path_.clear();
        throw std::runtime_error(why);
    };
    if (fs::is_symlink(fs::symlink_status(link, ec))) {
        const std::string points_to = fs::read_symlink(link, ec).string();
        // Stale: it points nowhere, or to the pty just given to us (whoever linked it has
        // lost it), or a simulator that is gone left it where it put it.
        const bool stale = !fs::exists(link, ec) || points_to == target_ ||
                           (found_before && read_all(owner_fd_) == link_record(path_, points_to));
        if (!stale) {
            fail(path_ + " already links to " + points_to + "; remove it or choose another number");
        }
        fs::remove(link, ec);
    } else if (fs::exists(fs::symlink_status(link, ec))) {
        fail(path_ + " exists and is not a link");
    }
    fs::create_symlink(target_, link, ec);
    if (ec) {
        fail("cannot link " + path_ + " to " + target_ + ": " + ec.message());
    }
    const std::string record = link_record(path_, target_);
    if (record.empty() || ::ftruncate(owner_fd_, 0) != 0 ||
        ::pwrite(owner_fd_, record.data(), record.size(), 0) !=
            static_cast<ssize_t>(record.size())) {
        fail("cannot write " + owner_path(path_) + ": " + std::strerror(errno));
    }
}

DeviceLink::DeviceLink(DeviceLink&& o) noexcept
    : path_(std::exchange(o.path_, {})),
      target_(std::exchange(o.target_, {})),
      owner_fd_(std::exchange(o.owner_fd_, -1)) {}

DeviceLink::~DeviceLink() {
    if (path_.empty()) {
        return;
    }
    std::error_code ec;
    if (std::filesystem::read_symlink(path_, ec) == target_ && !ec) {
        std::filesystem::remove(path_, ec);
    }
    // Removed while still locked, so that no other simulator takes a file on its way out.
    if (owner_fd_ >= 0) {
        ::unlink(owner_path(path_).c_str());
        ::close(owner_fd_);
    }
}

std::string com_link_path(int port) {
    std::string folder;
    if (const char* closed = std::getenv("FIELDPROBE_PORTS"); closed != nullptr && *closed) {
        folder = closed;
    } else {
        folder = serial::default_port_folder();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    return folder + "/com" + std::to_string(port);
}

}  // namespace sim

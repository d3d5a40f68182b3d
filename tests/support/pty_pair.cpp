#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace test_support {
namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PtyPair::PtyPair() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        fail("posix_openpt");
    }
    master_ = master;
    std::array<char, 128> name{};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name.data(), name.size()) != 0) {
        const int err = errno;
        ::close(master);
        errno = err;
        fail("grantpt/unlockpt/ptsname_r");
    }
    slave_path_ = name.data();
    keeper_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (keeper_ < 0 || ::tcgetattr(keeper_, &tio) != 0) {
        const int err = errno;
        if (keeper_ >= 0) {
            ::close(keeper_);
        }
        ::close(master);
        errno = err;
        fail("open pty slave");
    }
    // Raw from the start: a cooked slave would echo the peer's bytes back to it and turn
    // 0x0D into 0x0A before our code has even opened the port.
    ::cfmakeraw(&tio);
    if (::tcsetattr(keeper_, TCSANOW, &tio) != 0) {
        const int err = errno;
        ::close(keeper_);
        ::close(master);
        errno = err;
        fail("make the pty slave raw");
    }
}

PtyPair::~PtyPair() {
    hang_up();
    ::close(keeper_);
}

int PtyPair::slave_unread() const {
    int unread = 0;
    if (::ioctl(keeper_, TIOCINQ, &unread) != 0) {
        return 0;  // hung up: nothing can be read any more
    }
    return unread;
}

void PtyPair::hang_up() {
    const int master = master_.exchange(-1);
    if (master >= 0) {
        ::close(master);
    }
}

}  // namespace test_support

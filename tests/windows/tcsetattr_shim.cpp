// Preloaded into wine by scripts/test-windows.sh, never into a program of ours. The C library
// reports a tcsetattr on a pseudo-terminal as failed (EINVAL) when it changed nothing the
// terminal keeps: a pty ignores parity, so a second open asking for even parity again "fails".
// Our Linux backend accepts that case itself; wine's SetCommState cannot know it and refuses
// the port. On a pseudo-terminal, and for that error only, the settings are taken as applied,
// which is what the terminal does with them.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <cerrno>

namespace {

// Unix 98 pseudo-terminal slaves: majors 136 to 143.
bool is_pty_slave(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

}  // namespace

extern "C" int tcsetattr(int fd, int actions, const struct termios* settings) {
    using Real = int (*)(int, int, const struct termios*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcsetattr"));
    const int rc = real(fd, actions, settings);
    if (rc != 0 && errno == EINVAL && is_pty_slave(fd)) {
        return 0;
    }
    return rc;
}

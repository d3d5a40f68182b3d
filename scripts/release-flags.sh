# Sourced by scripts/build.sh and scripts/package.sh: the compiler and linker flags a Debian
# package build gets (hardening included), so that the build the tests run is the build the
# package is made from, and the dates the man pages and changelog carry.
#
# Debian's flags less -g: the package is stripped, and debug information only slows the build
# and every link down.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CXXFLAGS_MAINT_STRIP=-g
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS

# Dates in the man pages and the changelog: the last commit's, so that the same tree gives the
# same pages and changelog.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

# CMake's Release type adds -O3 after Debian's -O2; the package and the tests take Debian's
# level (and -DNDEBUG from the Release type). -O3 costs a fifth more compile time for no gain
# this tool can measure, and GCC 12 at -O3 warns falsely of overlapping copies in std::string
# (GCC bug 105329).
release_options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG)

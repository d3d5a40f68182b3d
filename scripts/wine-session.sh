# Sourced by scripts/test-windows.sh and bench/wine_read.sh: a wine session of our own for
# fieldprobe.exe, with COM50 mapped to the link "$1/com50" (the caller points the link at a
# simulator's pseudo-terminal). The prefix lives in build-windows/wineprefix, so that a second
# run skips the prefix's creation. The session ends with the calling script.
#
#   source scripts/wine-session.sh
#   start_wine_session "$links"
#   ln -sfn "$pty" "$links/com50"; wine build-windows/bin/fieldprobe.exe --port 50 ...

export WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wineprefix}
export WINEDEBUG=-all
# No browser or .NET runtime for a console program: without these wine asks to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="

start_wine_session() {
  local links=$1
  mkdir -p "$links"
  wineserver -k 2>/dev/null || true
  wine wineboot --init >/dev/null 2>&1
  # The mapping is read when the wine session starts, so it is written first and the session
  # started anew; a dosdevices link instead would be rewritten by wine from the registry.
  wine reg add 'HKLM\Software\Wine\Ports' /v COM50 /t REG_SZ /d "$links/com50" /f >/dev/null
  wineserver -w
  # One session for every run: starting one costs about a second. The server's own diagnostics
  # (a dump of its objects when a client is killed) go to a file beside the links, not into
  # the test's output.
  wineserver -p >"$links/wineserver.log" 2>&1
  wine cmd /c exit >/dev/null 2>&1 || true
  trap 'wineserver -k 2>/dev/null || true' EXIT
}

#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: a private X server, the build's
# own Wine prefix, and one persistent Wine server for the whole run (without
# it every test program would pay Wine's start-up again), with one desktop
# held open from start to end. Then compares the worlds of the Linux and the
# Windows terravo-cli byte for byte.
#
#   scripts/windows-tests.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail

windows_build=$(realpath "$1")
linux_build=$(realpath "$2")

export WINEPREFIX="$windows_build/wineprefix"
export WINEDEBUG=-all
# A crashing program ends at once rather than waiting in the debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

# The X server picks a free display and reports it.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r display <&3
export DISPLAY=":$display"

cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

started=$(date +%s)
wineserver -k 2>/dev/null || true  # a server left by an earlier run of this prefix
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows tests: creating the Wine prefix $WINEPREFIX"
  wine wineboot --init >/dev/null 2>&1
  wineserver -w  # the server that made the prefix ends first
fi
wineserver -p
wine cmd /c exit >/dev/null 2>&1  # the server's first program starts the prefix's services
# One desktop for the whole run, started by a program of its own whose error
# output goes nowhere (see testing/desktop_holder.cpp); it ends with the server.
exec 4< <(wine "$windows_build/bin/wexa_desktop_holder.exe" 2>/dev/null)
if ! read -r -t 60 desktop <&4 || [ "${desktop%$'\r'}" != ready ]; then
  echo "windows tests: the desktop holder did not start; tests may start and end the desktop themselves" >&2
fi
exec 4<&-  # the holder says nothing more; the tests need not inherit its pipe
echo "windows tests: Wine ready in $(( $(date +%s) - started )) s"

# The failed tests of the last run, a name a line, when none of their
# programs wrote anything at all; fails when one did (or none failed).
silent_failures() {
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); wrote = 0; next }
    /^Output:$/ { getline; reading = 1; next }
    /^<end of output>$/ { reading = 0; next }
    reading { if ($0 ~ /[^[:space:]]/) wrote = 1; next }
    /^Test Failed\.$/ && name != "" { if (wrote) loud = 1; else print name; failed = 1; name = "" }
    END { exit (failed && !loud) ? 0 : 1 }
  ' "$windows_build/Testing/Temporary/LastTest.log"
}

status=0
if ! ctest --test-dir "$windows_build" --output-on-failure -j2; then
  # Wine now and then fails to start a program: it ends at once with an
  # error status, before writing a line (about once in 3,000 starts here).
  # Every test program writes as soon as it starts, so a run whose failures
  # all wrote nothing is run again for those tests, and says so.
  if silent=$(silent_failures); then
    echo "windows tests: these tests ended before their program wrote anything (a failed Wine start); running them again:"
    echo "$silent"
    ctest --test-dir "$windows_build" --output-on-failure --rerun-failed || status=1
  else
    status=1
  fi
fi
"$(dirname "$0")/compare-worlds.sh" "$linux_build/bin/terravo-cli" "$windows_build/bin/terravo-cli.exe" "$windows_build/wine.sh" || status=1

# What terravo.exe served to the fake runtime's page (the terravo_exe_fake
# test), against the Linux terravo-cli.
served="$windows_build/terravo-exe-fake"
params='{"seed":"wexa","scale":90,"octaves":5,"persistence":0.5,"lacunarity":2,"amplitude":28,"redistribution":1.15,"seaLevel":30,"ridges":0.6,"trees":true}'
if [ -f "$served/done" ] &&
  cmp -s "$served/1.body" <("$linux_build/bin/terravo-cli" chunk "$params" 3 -2) &&
  cmp -s "$served/2.body" <("$linux_build/bin/terravo-cli" batch "$params" 5 7 4); then
  echo "endpoints: terravo.exe served the chunk and the batch with the Linux build's bytes"
else
  echo "endpoints: terravo.exe's chunk and batch differ from the Linux build's (or were not served)" >&2
  status=1
fi
exit $status

#!/usr/bin/env bash
# Starts a program on the desktop, or, on a machine without a display, on a
# private virtual X display (Xvfb), saying so.
set -euo pipefail

program="$1"
shift

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "run: no display, and Xvfb is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi

# Xvfb writes the display number it chose to the descriptor given.
exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r line <&3
xvfb_pid="${line#pid }"
read -r number <&3
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT INT TERM
export DISPLAY=":$number"
export NO_AT_BRIDGE=1
echo "run: no display found; running $(basename "$program") on the virtual X display $DISPLAY (Xvfb)."
echo "run: its window is not visible here; stop it with Ctrl-C."
"$program" "$@"

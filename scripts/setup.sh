#!/usr/bin/env bash
# Installs everything the project needs on a Debian machine (run as root).
# Idempotent: when every package is already present it returns within a second.
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libepoxy-dev xvfb xauth
  dbus-daemon
  openbox libx11-dev libxtst-dev  # a real window manager and a mouse for the window-frame tests
  libboost-url1.81-dev  # URLs, header-only on both platforms
  # The Windows build: mingw-w64 with POSIX threads, and Wine to run its tests.
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js runs the bridge script's tests and builds the front end; any
# installed node of version 18 or later will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

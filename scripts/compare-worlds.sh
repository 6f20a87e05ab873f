#!/usr/bin/env bash
# Worlds must be the same bytes on every platform. Generates large batches
# (radius 64 around a few centres, with several parameter sets, including a
# seed outside ASCII) with the Linux and the Windows terravo-cli and compares
# them byte for byte.
#
#   scripts/compare-worlds.sh LINUX_CLI WINDOWS_CLI_EXE WINE_RUNNER
set -euo pipefail

linux_cli=$1
windows_cli=$2
wine_run=$3

full='{"seed":"wexa","scale":90,"octaves":5,"persistence":0.5,"lacunarity":2,"amplitude":28,"redistribution":1.15,"seaLevel":30,"ridges":0.6,"trees":true}'
params=(
  "$full"
  '{"seed":"-7","scale":110,"octaves":6,"persistence":0.5,"lacunarity":2,"amplitude":36,"redistribution":1.3,"seaLevel":34,"ridges":1.6,"trees":true}'
  '{"seed":"Terravo 🌍","scale":40,"octaves":4,"persistence":0.62,"lacunarity":2.3,"amplitude":50,"redistribution":1.6,"seaLevel":20,"ridges":0,"trees":true}'
  '{"seed":"9007199254740993","scale":250,"octaves":8,"persistence":0.45,"lacunarity":1.9,"amplitude":20,"redistribution":0.8,"seaLevel":40,"ridges":2.5,"trees":false}'
)
centres=("0 0" "-1000 2500" "123456 -654321")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The digest of one batch from a program, or nothing after saying why it
# failed (its exit status and the end of what it wrote to standard error).
digest() {
  local side=$1
  shift
  local code=0
  "$@" >"$tmp/out" 2>"$tmp/err" || code=$?
  if [ $code -eq 0 ]; then
    sha256sum <"$tmp/out" | cut -d' ' -f1
    return 0
  fi
  echo "$side terravo-cli ended with status $code: $(tail -c 400 "$tmp/err" | tr '\n' ' ')" >&2
  return 1
}

status=0
for p in "${params[@]}"; do
  for c in "${centres[@]}"; do
    read -r cx cz <<<"$c"
    linux=$(digest linux "$linux_cli" batch "$p" "$cx" "$cz" 64) || { status=1; continue; }
    # One comparison, right after the whole Windows suite, once ended at its
    # first batch without a word; the Windows side gets a second try, and a
    # failure on either side now says which program ended and how.
    windows=$(digest windows "$wine_run" "$windows_cli" batch "$p" "$cx" "$cz" 64) ||
      windows=$(digest windows "$wine_run" "$windows_cli" batch "$p" "$cx" "$cz" 64) || { status=1; continue; }
    if [ "$linux" = "$windows" ]; then
      echo "same bytes: centre $cx,$cz ${p:0:40}... ($linux)"
    else
      echo "DIFFERENT: centre $cx,$cz $p: linux $linux, windows $windows" >&2
      status=1
    fi
  done
done
if [ $status -eq 0 ]; then echo "worlds: Linux and Windows give the same bytes (${#params[@]} parameter sets x ${#centres[@]} centres, radius 64)"; fi
exit $status

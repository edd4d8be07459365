#!/usr/bin/env bash
# Sets up the machine, builds the programs and runs palinx.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
dir="$(bash "$root/scripts/build.sh" release | tail -n 1)"
"$dir/console/palinx" --version

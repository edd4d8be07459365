#!/usr/bin/env bash
# What walking a volume once per job saves: `palinx trim` analyses the image, then trims it with
# the walk of that analysis when the image's stamp is unchanged and settled. The same trim of the
# same image whose change time was just renewed (`touch`, which writes no byte) cannot trust the
# stamp and walks the file systems a second time; the difference is the walk the job no longer
# repeats. Images: the 4 GiB ext4 of the trim benchmarks (2 GiB live, 1 GiB deleted) and an empty
# 4 TiB ext4, whose walk reads 32768 block groups. Trims are --no-verify to QCOW2, so that the
# walks are a visible part of the run; $ROUNDS rounds (default 5), the two sides alternating.
# No time goal: on a shared machine the walk of these volumes (0.1-0.3 s) is within the spread.
# What cannot hide is the walk itself: one settled and one touched trim of each image run under
# strace, and the settled one must make fewer reads (pread64 calls), else the script exits 1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
find_palinx
rounds="${ROUNDS:-5}"
make_work walkonce
method "settled and touched trims alternating, the output deleted and synced before each, the settled side waiting 2.5 s after the last touch"

# Reads (pread64 calls) of one trim of the image, settled or just touched.
reads_of() {  # image, settled|touched
  settle_after "$work/out.qcow2"
  if [ "$2" = touched ]; then touch "$1"; else sleep 2.5; fi
  strace -f -c -e trace=pread64 -o "$work/strace" "$palinx" trim --no-verify "$1" "$work/out.qcow2" >/dev/null
  awk '$NF == "pread64" { print $4 }' "$work/strace"
}

run_case() {  # name, image, goal ratio
  local img="$2" once=() twice=() mo=() mt=()
  for r in $(seq 1 "$rounds"); do
    for side in $(round_order "$r" settled touched); do
      settle_after "$work/out.qcow2"
      if [ "$side" = touched ]; then
        touch "$img"
        read -r s m <<<"$(measure "$palinx" trim --no-verify "$img" "$work/out.qcow2")"
        twice+=("$s"); mt+=("$m")
      else
        sleep 2.5  # the stamp settles: its times are older than the file system's coarsest step
        read -r s m <<<"$(measure "$palinx" trim --no-verify "$img" "$work/out.qcow2")"
        once+=("$s"); mo+=("$m")
      fi
    done
  done
  report "$1: walked once (peer: walked twice)" - - "$3" "${once[@]}" -- "${mo[@]}" -- "${twice[@]}"
  local saved
  saved=$(python3 -c "import statistics as s; print(f'{s.median([float(t) - float(o) for t, o in zip(\"${twice[*]}\".split(), \"${once[*]}\".split())]):.4f}')")
  echo "$1: median time saved per trim: $saved s"
  local settledReads touchedReads
  touchedReads=$(reads_of "$img" touched)
  settledReads=$(reads_of "$img" settled)
  report_check "$1: reads of a settled trim $settledReads, of a touched one $touchedReads (settled reads less)" \
    "${settledReads:-0} > 0 and $settledReads < ${touchedReads:-0}"
}

make_trim_source
run_case "4 GiB ext4, 2 GiB live" "$src" -
rm -f "$src"
make_empty_ext4 "$work/empty.img" 4T
run_case "4 TiB empty ext4" "$work/empty.img" -
exit "$failed"

#!/usr/bin/env bash
# What walking a volume once per job saves: `palinx trim` analyses the image, then trims it with
# the walk of that analysis when the image's stamp did not move since (its verification walks the
# image again in any case). The same trim of the same image whose change time is renewed between
# the analysis and the trim (`touch`, which writes no byte, while palinx is held by strace at its
# second open of the image) cannot trust the stamp and walks the file systems once more; the
# difference is the walk the job no longer repeats. Both sides are held the same way. Images: the
# 4 GiB ext4 of the trim benchmarks (2 GiB live, 1 GiB deleted) and an empty 4 TiB ext4, whose
# walk reads 32768 block groups. Trims go to QCOW2; $ROUNDS rounds (default 5), the two sides
# alternating. No time goal: on a shared machine the walk of these volumes (0.1-0.3 s) is within
# the spread. What cannot hide is the walk itself: the reads of the image (pread64 calls on it,
# counted by the same strace) of a kept trim must be fewer than those of a touched one, else the
# script exits 1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
find_palinx
rounds="${ROUNDS:-5}"
make_work walkonce
method "kept and touched trims alternating, each held at its second open of the image, the output deleted and synced before each"

# Runs a trim of the image under strace, held at its second open of the image (the analysis done,
# the trim about to begin), the image touched there or kept as it is; prints the reads of the image.
cat > "$work/held.py" <<'EOF_PY'
import os, signal, subprocess, sys, time
image, mode, log, out, palinx = sys.argv[1:6]
if os.path.exists(log):
    os.remove(log)
tracer = subprocess.Popen(["strace", "-f", "-o", log, "-P", image, "-e", "trace=openat,pread64",
                           "-e", "inject=openat:signal=SIGSTOP:when=2", palinx, "trim", image, out],
                          stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
while tracer.poll() is None and not (os.path.exists(log) and "stopped by SIGSTOP" in open(log, errors="replace").read()):
    time.sleep(0.005)
if mode == "touch":
    os.utime(image)
for child in open(f"/proc/{tracer.pid}/task/{tracer.pid}/children").read().split():
    os.kill(int(child), signal.SIGCONT)
if tracer.wait() != 0:
    sys.exit("the trim failed")
print(sum(1 for line in open(log, errors="replace") if "pread64(" in line))
EOF_PY

# Reads (pread64 calls) of the image by one trim of it, kept or touched.
reads_of() {  # image, keep|touch
  settle_after "$work/out.qcow2"
  python3 "$work/held.py" "$1" "$2" "$work/strace" "$work/out.qcow2" "$palinx"
}

run_case() {  # name, image, goal ratio
  local img="$2" once=() twice=() mo=() mt=()
  for r in $(seq 1 "$rounds"); do
    for side in $(round_order "$r" keep touch); do
      settle_after "$work/out.qcow2"
      read -r s m <<<"$(measure python3 "$work/held.py" "$img" "$side" "$work/strace" "$work/out.qcow2" "$palinx")"
      if [ "$side" = touch ]; then twice+=("$s"); mt+=("$m"); else once+=("$s"); mo+=("$m"); fi
    done
  done
  report "$1: walked once (peer: walked twice)" - - "$3" "${once[@]}" -- "${mo[@]}" -- "${twice[@]}"
  local saved
  saved=$(python3 -c "import statistics as s; print(f'{s.median([float(t) - float(o) for t, o in zip(\"${twice[*]}\".split(), \"${once[*]}\".split())]):.4f}')")
  echo "$1: median time saved per trim: $saved s"
  local keptReads touchedReads
  touchedReads=$(reads_of "$img" touch)
  keptReads=$(reads_of "$img" keep)
  report_check "$1: reads of the image by a kept trim $keptReads, by a touched one $touchedReads (kept reads less)" \
    "${keptReads:-0} > 0 and $keptReads < ${touchedReads:-0}"
}

make_trim_source
run_case "4 GiB ext4, 2 GiB live" "$src" -
rm -f "$src"
make_empty_ext4 "$work/empty.img" 4T
run_case "4 TiB empty ext4" "$work/empty.img" -
exit "$failed"

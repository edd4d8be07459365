# Shared by the bench scripts: building what they time, a scratch folder, test disks, timing with
# peak memory on a monotonic clock, alternating orders, settling after deletions, medians with
# spread, paired ratios and goals. Every timed line also shows the load average at its end,
# since a shared machine makes single timings noisy.
# Sourcing scripts set $root (the repository) first; failed=1 once a goal is missed.

# Builds bench programs or palinx (release, with the bench programs enabled) into $root/build/bench;
# sets $bench_build to that folder.
build_targets() {
  bench_build="$root/build/bench"
  cmake -S "$root" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH=ON >/dev/null
  cmake --build "$bench_build" -j "${PNX_JOBS:-3}" --target "$@" >&2
}

# Sets $palinx to the program under test: $PALINX, else a release build of our own.
find_palinx() {
  palinx="${PALINX:-}"
  [ -n "$palinx" ] && return
  build_targets palinx
  palinx="$bench_build/console/palinx"
}

# Makes the scratch folder $work (under $TMPDIR), removed when the script ends.
make_work() {  # name
  work="$(mktemp -d "${TMPDIR:-/tmp}/pnx$1.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
}

# Writes a reader of a file's data ranges (its holes skipped) from the device to the path given:
# `python3 READER FILE [COPY] [--seconds]` drops the file's pages from the cache first, reads its
# data in 1 MiB pieces, writes them packed to COPY when one is named, and with --seconds prints
# the seconds the reads took.
make_data_reader() {  # path
  cat > "$1" <<'EOF'
import os, sys, time
args = [a for a in sys.argv[1:] if a != "--seconds"]
fd = os.open(args[0], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
out = open(args[1], "wb") if len(args) > 1 else None
t0 = time.perf_counter()
end, pos = os.fstat(fd).st_size, 0
while pos < end:
    try:
        pos = os.lseek(fd, pos, os.SEEK_DATA)
    except OSError:
        break
    hole = os.lseek(fd, pos, os.SEEK_HOLE)
    while pos < hole:
        data = os.pread(fd, min(1 << 20, hole - pos), pos)
        if out:
            out.write(data)
        pos += len(data)
if "--seconds" in sys.argv:
    print(f"{time.perf_counter() - t0:.6f}")
EOF
}

# The value after a name in a line of "name value" pairs (what bench_trim prints).
field() {  # name, line of "name value" pairs
  python3 -c 'import sys; f = sys.argv[2].split(); print(f[f.index(sys.argv[1]) + 1])' "$1" "$2"
}

# Drops a file's pages from the page cache, so the next read comes from the device.
drop_cache() {
  python3 -c "import os,sys; fd=os.open(sys.argv[1], os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)" "$1"
}

# An ext4 image of the given size holding live files and deleted ones (stale, non-zero data a
# plain copy must carry and a trim leaves out), each file `piece` of random bytes; written back
# and read once, so the runs that follow read it from the page cache.
make_stale_ext4() {  # image, size, live files, deleted files, piece (as head -c takes it)
  local img="$1" files="$work/files.$$"
  mkdir -p "$files/live" "$files/dead"
  for i in $(seq 1 "$3"); do head -c "$5" /dev/urandom > "$files/live/f$i"; done
  for i in $(seq 1 "$4"); do head -c "$5" /dev/urandom > "$files/dead/f$i"; done
  truncate -s "$2" "$img"
  mke2fs -q -F -t ext4 -d "$files" "$img"
  rm -rf "$files"
  for i in $(seq 1 "$4"); do echo "rm /dead/f$i"; done > "$work/rm.cmds"
  debugfs -w -f "$work/rm.cmds" "$img" >/dev/null 2>&1
  sync "$img"
  cat "$img" >/dev/null
}

# The image the trim benchmarks share, $src: 4 GiB of raw ext4 holding 2 GiB of live files and
# 1 GiB of deleted ones, in the page cache.
make_trim_source() {
  src="$work/disk.img"
  echo "making the 4 GiB ext4 image..." >&2
  make_stale_ext4 "$src" 4G 32 16 64M
}

# An empty ext4 volume on a sparse file, its inode tables and journal left uninitialised.
make_empty_ext4() {  # image, size
  truncate -s "$2" "$1"
  mke2fs -q -F -t ext4 -E lazy_itable_init=1,lazy_journal_init=1 "$1"
}

# Runs a command under a monotonic clock with nanosecond resolution (Python's perf_counter
# around the child's start and end; `/usr/bin/time` alone counts in 10 ms steps); prints
# "seconds peak-KiB". The peak comes from `/usr/bin/time -f %M`, the same for every side: a
# child forked from Python would count Python's own resident set, which the kernel carries
# across exec. With "check", a failed command prints its errors and fails.
run_timed() {  # check|ignore, command...
  python3 -c '
import os, subprocess, sys, time
work, mode, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
mem = os.path.join(work, "mem")
with open(os.path.join(work, "err"), "wb") as err:
    t0 = time.perf_counter()
    code = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", mem] + cmd, stdout=subprocess.DEVNULL, stderr=err)
    t1 = time.perf_counter()
if code != 0 and mode == "check":
    sys.stderr.write(open(os.path.join(work, "err"), errors="replace").read())
    sys.exit(1)
print(f"{t1 - t0:.6f} {open(mem).read().split()[-1]}")
' "$work" "$@"
}
measure() { run_timed check "$@"; }
# The same for a peer whose exit code does not matter.
measure_peer() { run_timed ignore "$@"; }
# Seconds a shell command takes (same clock), its exit code ignored.
seconds_of() {
  local s _
  read -r s _ <<<"$(run_timed ignore sh -c "$1")"
  echo "$s"
}
# Deletes files, then waits until the device has taken everything written so far and a moment
# more: a deleted multi-gigabyte output frees its blocks in the background and slows whatever
# runs next.
settle_after() {  # files...
  rm -rf "$@"
  sync
  sleep "${SETTLE:-1}"
}
# Even rounds run the sides in the order given, odd rounds backwards, so that no side always
# runs after the same other one.
round_order() {  # round number, names...
  local r="$1"
  shift
  if [ $((r % 2)) -eq 0 ]; then echo "$@"; else printf '%s\n' "$@" | tac | tr '\n' ' '; fi
}
# The one line that says how a script measured.
method() {  # how the sides are ordered and settled
  printf 'method: %s; %s rounds; clock: monotonic perf_counter around the command, peak memory: /usr/bin/time %%M; medians (min..max) and paired ratios, none from a peer under %s s\n' \
    "$1" "${rounds:-1}" "$min_peer"
}
stats() {
  python3 - "$@" <<'EOF'
import statistics, sys
v = [float(x) for x in sys.argv[1:]]
print(f"{statistics.median(v):.6f} {min(v):.6f} {max(v):.6f}")
EOF
}
load_average() { cut -d' ' -f1 /proc/loadavg; }

failed=0
min_peer=0.005  # seconds: below it a ratio tells more about starting a process than about the work
# Prints one line: median (min..max), peak memory, the peer's median and the median of the
# paired ratios, the goals, the load average, and ok or MISSED (which sets failed=1). A goal of
# "-" is not checked: seconds against the median time, MiB against the largest peak, the ratio
# against the median ratio.
report() {  # name, goal seconds, goal MiB, goal ratio, times..., --, KiBs..., --, peer times...
  local name="$1" goalS="$2" goalM="$3" goalR="$4"
  shift 4
  local times=() mems=() peers=()
  while [ "$1" != "--" ]; do times+=("$1"); shift; done
  shift
  while [ "$1" != "--" ]; do mems+=("$1"); shift; done
  shift
  peers=("$@")
  local tm tlo thi mhi pm rm rlo rhi _
  read -r tm tlo thi <<<"$(stats "${times[@]}")"
  read -r _ _ mhi <<<"$(stats "${mems[@]}")"
  read -r pm _ _ <<<"$(stats "${peers[@]}")"
  local verdict="ok" ratio="ratio     - (peer under ${min_peer} s)"
  check() { python3 -c "import sys; sys.exit(0 if $1 else 1)" || { verdict="MISSED"; failed=1; }; }
  # A peer faster than the noise of starting a process gives no ratio worth printing; a ratio
  # goal then cannot be judged and counts as missed.
  if python3 -c "import sys; sys.exit(0 if $pm >= $min_peer else 1)"; then
    local ratios=()
    for i in "${!times[@]}"; do ratios+=("$(python3 -c "print(${times[$i]} / ${peers[$i]})")"); done
    read -r rm rlo rhi <<<"$(stats "${ratios[@]}")"
    ratio="$(printf 'ratio %5.2f (%.2f..%.2f)' "$rm" "$rlo" "$rhi")"
    [ "$goalR" = "-" ] || check "$rm <= $goalR"
  elif [ "$goalR" != "-" ]; then
    verdict="MISSED"
    failed=1
  fi
  [ "$goalS" = "-" ] || check "$tm < $goalS"
  [ "$goalM" = "-" ] || check "$mhi / 1024 < $goalM"
  printf '%-42s %8.4f s (%.4f..%.4f)  peak %6.1f MiB  peer %8.4f s  %s  goal %s s / %s MiB / ratio %s  load %s: %s\n' \
    "$name" "$tm" "$tlo" "$thi" "$(python3 -c "print($mhi / 1024)")" "$pm" "$ratio" \
    "$goalS" "$goalM" "$goalR" "$(load_average)" "$verdict"
}

# A goal that is no timing: prints the line with ok or MISSED (and sets failed=1).
report_check() {  # text, python condition
  local verdict="ok"
  python3 -c "import sys; sys.exit(0 if $2 else 1)" || { verdict="MISSED"; failed=1; }
  printf '%s: %s\n' "$1" "$verdict"
}

#!/usr/bin/env bash
# Restart take-over of the desktop program's single instance: a primary runs, a second process
# starts with "-restart" and waits for the lock; the primary then ends (SIGKILL and SIGTERM in
# turn) and the time from the signal to the new process's listener being up is taken, in a private
# runtime folder, with the machine's load as it is. The peer, paired in the same rounds, is the
# same take-over by the 50 ms retry alone: the old primary's socket file is removed before the
# restart starts, so that it has nothing to watch (how the take-over worked before it watched).
# Goal: median take-over under 0.1 s. INSTANCE_PROBE=PROGRAM times another build of the program
# (e.g. the test flavour's tests/gui_instance_probe, which speaks the same lines in ms).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
probe="${INSTANCE_PROBE:-}"
if [ -z "$probe" ]; then
  build_targets bench_instance_restart
  probe="$bench_build/bench/bench_instance_restart"
fi
rounds="${ROUNDS:-20}"
make_work restart
python3 - "$probe" "$work" "$rounds" >"$work/times" <<'PY'
import glob, os, select, signal, subprocess, sys, time
probe, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
runtime = os.path.join(work, "run")
os.makedirs(runtime, mode=0o700, exist_ok=True)
env = dict(os.environ, XDG_RUNTIME_DIR=runtime, PROBE_RUN_MS="60000")

def start(*args):
    return subprocess.Popen([probe, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

pending = {}

def line(p, prefix, timeout=20.0):
    # Reads the pipe itself: a buffered reader would hide a second line that came with the first.
    end = time.time() + timeout
    buf = pending.setdefault(p.pid, b"")
    while time.time() < end:
        while b"\n" in buf:
            text, buf = buf.split(b"\n", 1)
            pending[p.pid] = buf
            if text.decode().startswith(prefix):
                return text.decode().split()
        if select.select([p.stdout], [], [], 0.05)[0]:
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                break
            buf += chunk
    raise SystemExit(f"no {prefix} line from {probe}")

def takeover(sig, watch):
    old = start()
    line(old, "LISTENING")
    if not watch:
        for sock in glob.glob(os.path.join(runtime, "*.sock")):
            os.unlink(sock)
    new = start("-restart")
    line(new, "PRIMARY")
    time.sleep(0.2)
    t0 = time.time()
    old.send_signal(sig)
    old.wait()
    since = int(line(new, "LISTENING")[1])
    new.send_signal(signal.SIGKILL)
    new.wait()
    # This program says microseconds; the test probe milliseconds.
    return (since / 1e6 if since > 1e14 else since / 1e3) - t0

for r in range(rounds):
    sig = signal.SIGKILL if r % 2 == 0 else signal.SIGTERM
    order = [True, False] if r % 4 < 2 else [False, True]
    took = {watch: takeover(sig, watch) for watch in order}
    print(sig.name, f"{took[True]:.6f}", f"{took[False]:.6f}")
PY
for kind in SIGKILL SIGTERM; do
  mapfile -t took < <(awk -v k="$kind" '$1 == k { print $2 }' "$work/times")
  mapfile -t polled < <(awk -v k="$kind" '$1 == k { print $3 }' "$work/times")
  mems=()
  for _ in "${took[@]}"; do mems+=(0); done
  report "restart take-over after $kind" 0.1 - - "${took[@]}" -- "${mems[@]}" -- "${polled[@]}"
done
method "a primary ended by SIGKILL and SIGTERM in turn 0.2 s after the restart started; peer: the same with the old socket hidden; memory not measured"
exit "$failed"

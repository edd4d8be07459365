#!/usr/bin/env bash
# Checks that every source of the project includes what it uses: each .cpp of the tree (the
# programs, the tests, the benchmarks and the tools) is compiled on its own, as a build without
# unity batches compiles it, with -fsyntax-only (no code made: half or less of a compile at -O3).
# The unity builds of build.sh would hide a source that gets a header only from the source before
# it in its batch; the first source of a batch they compile alone themselves, and it is left out
# here. Configures build/includes (release options, no unity build) and runs Qt's moc there
# first, for the sources that include what it makes. Lists each source that fails with the
# compiler's words and exits 1 when there is any.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build/includes"
jobs="${PNX_JOBS:-$(nproc)}"

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=ON -DPNX_BENCH=ON \
  -DCMAKE_UNITY_BUILD=OFF -DPNX_WERROR="${PNX_WERROR:-OFF}" >/dev/null
# What moc makes and the sources the build generates (which moc reads too), and nothing else of
# the build: the targets of these steps would first build every library that their program links.
mapfile -t steps < <(ninja -C "$dir" -t targets rule CUSTOM_COMMAND |
  grep -E '\.(cpp|h)$' | grep -v '_autogen/' | sort -u)
mapfile -t -O "${#steps[@]}" steps < <(ninja -C "$dir" -t targets rule CUSTOM_COMMAND | grep '_autogen/timestamp$' | sort -u)
for step in "${steps[@]}"; do
  (cd "$dir" && bash -c "$(ninja -t commands -s "$step")") >/dev/null
done

# The first source of each unity batch has nothing before it in its batch: the unity builds
# (release and test, which batch every target alike) compile it as it would be compiled alone, so
# it is not compiled again here. A twin folder configured with unity batches tells which those are.
twin="$dir-unity"
cmake -S "$root" -B "$twin" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=ON -DPNX_BENCH=ON \
  -DCMAKE_UNITY_BUILD=ON >/dev/null
find "$twin" -name 'unity_*_cxx.cxx' -exec grep -m1 -h '^#include "' {} + |
  sed 's/^#include "\(.*\)"$/\1/' | sort -u >"$dir/first-in-batch.list"

# One line per source of the tree: the folder to run in, then the compile command without its
# output, for the syntax only. Sources the build generates are left out.
python3 - "$root" "$dir/compile_commands.json" "$dir/first-in-batch.list" >"$dir/includes.commands" <<'EOF'
import json, shlex, sys
root, db, first = sys.argv[1], sys.argv[2], sys.argv[3]
seen = set()
alone = set(open(first).read().split("\n"))
for e in json.load(open(db)):
    if not e["file"].startswith(root + "/") or e["file"].startswith(root + "/build/") or e["file"] in alone:
        continue
    words = shlex.split(e["command"])
    out, i = [], 0
    while i < len(words):
        w = words[i]
        if w in ("-o", "-MF", "-MT"):
            i += 2
            continue
        if w not in ("-MD", "-c"):
            out.append(w)
        i += 1
    line = shlex.quote(e["directory"]) + " " + shlex.join(out + ["-fsyntax-only"])
    if line not in seen:
        seen.add(line)
        print(line)
EOF
count="$(wc -l <"$dir/includes.commands")"
rm -rf "$dir/includes.failed" && mkdir -p "$dir/includes.failed"
# check FOLDER COMMAND...: the compiler's words of a source that fails go to includes.failed/.
export failed="$dir/includes.failed"
xargs -P "$jobs" -L 1 bash -c 'cd "$0" && out="$("$@" 2>&1)" ||
  printf "%s\n%s\n" "${@: -2:1}" "$out" >"$failed/$(printf %s "${@: -2:1}" | tr / _)"' <"$dir/includes.commands" || true
mapfile -t failures < <(find "$dir/includes.failed" -type f | sort)
if [ "${#failures[@]}" -gt 0 ]; then
  cat "${failures[@]}"
  echo "${#failures[@]} of $count sources do not compile on their own (each must include what it uses)" >&2
  exit 1
fi
echo "each of $count sources compiles on its own (the unity builds compile $(wc -l <"$dir/first-in-batch.list") others alone)"

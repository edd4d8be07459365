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
# Reading GoogleTest's header is a third of a test source's check. Where a source includes it
# first of all, the check uses a precompiled copy of it, made once for each set of flags from a
# file that includes it as a source does: the source then sees exactly what it includes and
# nothing more, and the header stays a system header, whose own warnings are not the source's.
# The compiler takes that copy only where it holds for the flags and comes first; anywhere else
# it finds, in the same folder, a header that goes on to the real one.
pch="$dir/pch"
rm -rf "$pch"
mkdir -p "$pch/gtest/gtest.h.gch" "$pch/from"
printf '#include_next <gtest/gtest.h>\n' >"$pch/gtest/gtest.h"
printf '#include <gtest/gtest.h>\n' >"$pch/from/gtest.h"
python3 - "$root" "$dir/compile_commands.json" "$dir/first-in-batch.list" "$pch" "$dir/includes.pch" >"$dir/includes.commands" <<'EOF'
import json, re, shlex, sys
root, db, first, pch, pchlist = sys.argv[1:6]
seen = set()
alone = set(open(first).read().split("\n"))
flag_sets = {}


# Whether the source's first line of code includes GoogleTest's header (comments and blank lines
# may come before it).
def gtest_first(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    for line in text.split("\n"):
        line = line.split("//")[0].strip()
        if line:
            return re.fullmatch(r"#\s*include\s*<gtest/gtest\.h>", line) is not None
    return False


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
    if gtest_first(e["file"]):
        flags = [w for w in out if w != e["file"]]
        key = (e["directory"], tuple(flags))
        if key not in flag_sets:
            flag_sets[key] = len(flag_sets)
        out = [out[0], "-I" + pch] + out[1:]
    line = shlex.quote(e["directory"]) + " " + shlex.join(out + ["-fsyntax-only"])
    if line not in seen:
        seen.add(line)
        print(line)
with open(pchlist, "w") as f:
    for (directory, flags), n in flag_sets.items():
        cmd = list(flags) + ["-x", "c++-header", pch + "/from/gtest.h", "-o", "%s/gtest/gtest.h.gch/%d.gch" % (pch, n)]
        f.write(shlex.quote(directory) + " " + shlex.join(cmd) + "\n")
EOF
# The precompiled copies, side by side; one that cannot be made is only not used.
xargs -P "$jobs" -L 1 bash -c 'cd "$0" && "$@" >/dev/null 2>&1 || true' <"$dir/includes.pch"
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

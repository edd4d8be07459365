# Sourced by the case suites (layout-cases, paint-cases), and by svg-three-ways for its batch runs
# (run_orlix_batch): every page in a folder is given to one `orlix-tool` command at the width its
# "<!-- width: W -->" line names, and the tool's text must equal the page's .expected file beside
# it. A deliberate change shows up in review as a diff of those files: run the suite with
# PNX_REWRITE_EXPECTED=1 to write the new texts, then read the diff.
# Every page is handled in one start of the tool (orlix-tool batch); then each is judged.
#   check_case_dumps COMMAND WHAT FOLDER   (WHAT names the text in messages: "layout", "painting")

# run_orlix_batch TOOL LIST: the runs of LIST in one start of the tool (orlix-tool batch), their
# exit codes in the array codes; a run the batch did not reach (the tool died) has none, and then
# the tool's error output is shown.
run_orlix_batch() {
  codes=()
  mapfile -t codes < <("$1" batch "$2" 2>"$2.err")
  [ "${#codes[@]}" -eq "$(wc -l <"$2")" ] || { echo "orlix-tool batch ended after ${#codes[@]} runs:"; cat "$2.err"; }
}

check_case_dumps() {
  local command="$1" what="$2" cases="$3"
  local root="${PNX_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
  local tool="${ORLIX_TOOL:-${PNX_BINARY_DIR:-$root/build/test}/tools/orlix-tool}"
  [ -x "$tool" ] || { echo "FAIL: no orlix-tool at $tool"; return 1; }
  local runtime
  runtime="$(mktemp -d)"; chmod 700 "$runtime"
  export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen
  local passed=0 failed=0 page name width got i
  local pages=() codes=()
  for page in "$cases"/*.html; do
    name="$(basename "$page" .html)"
    width="$(sed -nE 's/.*<!-- width: ([0-9]+) -->.*/\1/p' "$page" | head -n 1)"
    if [ -z "$width" ]; then
      echo "FAIL: $name names no width"; failed=$((failed + 1)); continue
    fi
    pages+=("$page")
    printf '\t%s\t%s\t%s\t%s\t--width\t%s\n' "$runtime/$name.got" "$runtime/$name.err" "$command" "$page" "$width"
  done >"$runtime/pages.list"
  [ "${#pages[@]}" -eq 0 ] || run_orlix_batch "$tool" "$runtime/pages.list"
  for i in "${!pages[@]}"; do
    name="$(basename "${pages[i]}" .html)"
    got="$runtime/$name.got"
    if [ "${codes[i]:-none}" != 0 ]; then
      echo "FAIL: $name: orlix-tool failed"; cat "$runtime/$name.err" 2>/dev/null; failed=$((failed + 1)); continue
    fi
    if [ "${PNX_REWRITE_EXPECTED:-}" = 1 ]; then
      cp "$got" "$cases/$name.expected"
    fi
    if diff -u "$cases/$name.expected" "$got" >"$runtime/diff"; then
      passed=$((passed + 1))
    else
      echo "FAIL: $name: the $what differs from $name.expected"; cat "$runtime/diff"; failed=$((failed + 1))
    fi
  done
  rm -rf "$runtime"
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}

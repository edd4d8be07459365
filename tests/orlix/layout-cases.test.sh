#!/usr/bin/env bash
# Layout regression suite: every page in tests/orlix/layout-cases/ is laid out by `orlix-tool layout`
# at the width its "<!-- width: W -->" line names, and the box dump must equal the page's
# .expected file beside it. A deliberate layout change shows up in review as a diff of those files:
# run this script with PNX_REWRITE_EXPECTED=1 to write the new dumps, then read the diff.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/case-dumps.sh"
check_case_dumps layout layout "$here/layout-cases"

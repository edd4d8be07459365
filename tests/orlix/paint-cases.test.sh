#!/usr/bin/env bash
# Painting regression suite: every page in tests/orlix/paint-cases/ is painted by `orlix-tool paint`
# at the width its "<!-- width: W -->" line names, and the drawing calls, one per line in painting
# order, must equal the page's .expected file beside it. A change of what is painted or of the
# painting order shows up in review as a diff of those files: run this script with
# PNX_REWRITE_EXPECTED=1 to write the new calls, then read the diff.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/case-dumps.sh"
check_case_dumps paint painting "$here/paint-cases"

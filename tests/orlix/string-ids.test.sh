#!/usr/bin/env bash
# The string-id table is generated: ui/orlix/dom/Orlix.StringId.inc must be byte for byte what
# tools/gen-orlix-string-ids.py makes of the name list Orlix.StringId.names, so a name added to
# one and not the other (or a renumbering by hand) fails here. PNX_SOURCE_DIR picks the tree.
set -uo pipefail
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
python3 "$root/tools/gen-orlix-string-ids.py" --check \
  "$root/ui/orlix/dom/Orlix.StringId.names" "$root/ui/orlix/dom/Orlix.StringId.inc"

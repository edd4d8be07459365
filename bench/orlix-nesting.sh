#!/usr/bin/env bash
# Layout time against nesting depth (see bench/OrlixNesting.cpp), release build: nested flex
# containers, tables, inline-blocks and width-clamped blocks (alone and with percentage paddings or
# margins) at depths 10, 20, 40 and 60, each paired with as many boxes side by side; every
# container kind (flex, inline-flex, grid, grid auto 1fr, table, inline-block, float and
# width-clamped and fit-content blocks with percentage edges both ways; inline-blocks, absolutely
# positioned boxes, floats and fit-content blocks with percentage edges or width limits; flex,
# grid, table and inline-flex containers with percentage edges or limits) nested 60 and 200 deep
# around text, text beside an absolutely positioned box and a float (also column flex items with
# a set percentage width and edges, row flex containers with a percentage min-height); every
# container kind with pixel edges, percentage edges and width limits (flex rows and columns,
# inline-flex, grids, inline-grids, tables and cells, inline-blocks, floats, absolutely positioned
# boxes, fit-content, max-content and min-content blocks, plain blocks, flow roots, lists) nested
# 40 and 200 deep around the same leaves; flex rows and columns with percentage heights around
# items with
# percentage heights, minimums or maximums, 40 and 200 deep; grids with a percentage height and
# percentage rows or columns in a page of the viewport's height, 40 and 200 deep; four shapes around
# a box whose width its content decides in a column flex container (three nests at 64 levels, a
# tree of 8,191 boxes, which with its peer of plain blocks also prints the parts of its pass timed
# apart: reading the HTML, making the document, the layout); and counter() on 8,000 paragraphs
# paired with an ordered list of 8,000 items.
# An argument runs only the rows whose name holds it.
# Exits 1 when a depth-60 page takes more than 0.1 s (200 levels around a leaf: 1 s; every kind
# 40 levels and percentage heights 40 levels: 0.1 s; a nest the parser's depth guard cuts is timed
# at the levels it builds, which its row prints; the four shapes: 0.1 s) or the counters more than 10
# times the list.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
build_targets bench_orlix_nesting
"$bench_build/bench/bench_orlix_nesting" "$@"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

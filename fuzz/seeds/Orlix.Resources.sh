#!/usr/bin/env bash
# Seeds for the resource-reference fuzz target: a reference, a NUL, then a base.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
w() { printf "$2" > "$dir/seed-$1"; }
w relative 'img/a%%20b.png\0/srv/pages'
w dots '../../x/./y.png?q=1#f\0https://host/a/b/c.html'
w net '//cdn.example/x.png\0/srv'
w drive 'C:\\\\x\\\\y.png\0'
w memory '#logo\0/srv'
w data 'data:image/png;base64,iVBORw0KGgo=\0'
w imports '@charset "utf-8"; /* c */ @import url( "a.css" ) screen; @import '"'"'b.css'"'"'; p { color: red }\0/srv'
w sniff '\211PNG\r\n\032\n'

#!/usr/bin/env bash
# Seeds for Orlix.Vp8: lossy payloads made by cwebp (see Orlix.WebP.sh), into the folder $1.
exec bash "$(dirname "$0")/Orlix.WebP.sh" "$1" payloads

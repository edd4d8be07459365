#!/usr/bin/env bash
# own-mounts.sh KEEP COMMAND [ARGS...]: runs the command in a mount namespace of its own whose
# mounts are private and which holds, below the temporary folder ($TMPDIR and /tmp), only the
# volumes KEEP lies on. A new namespace starts with a copy of every mount of the machine; while it
# lives, a volume another test unmounts stays mounted in it, so that test's unmount writes nothing
# back and its next mount finds the volume as it was.
set -u
if [ "${PNX_OWN_MOUNTS_INSIDE:-}" != 1 ]; then
  PNX_OWN_MOUNTS_INSIDE=1 exec unshare -m --propagation private bash "$0" "$@"
fi
unset PNX_OWN_MOUNTS_INSIDE
keep="$1"
shift
temps=(/tmp)
case "${TMPDIR:-}" in /*) temps+=("${TMPDIR%/}") ;; esac
others=()
while read -r _ _ _ _ point _; do
  point="${point//\\040/ }"
  below=""
  for t in "${temps[@]}"; do case "$point" in "$t"/*) below=1 ;; esac; done
  [ -n "$below" ] || continue
  case "$keep/" in "$point"/*) continue ;; esac
  others+=("${#point} $point")
done </proc/self/mountinfo
# The deepest first, so that each is still there when its turn comes.
if [ "${#others[@]}" -gt 0 ]; then
  while read -r _ point; do
    umount -l "$point" 2>/dev/null || [ ! -e "$point" ] || { echo "own-mounts.sh: cannot detach $point" >&2; exit 125; }
  done < <(printf '%s\n' "${others[@]}" | sort -rn)
fi
exec "$@"

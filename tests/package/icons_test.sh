#!/usr/bin/env bash
# The committed rasters are exactly what scripts/make-icons.sh makes from icons/icon.svg.
set -euo pipefail
source_dir=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$source_dir/scripts/make-icons.sh" "$out" >/dev/null
status=0
for file in 16x16.png 24x24.png 32x32.png 48x48.png 64x64.png 128x128.png 128x128@2x.png \
            256x256.png icon.ico icon.icns; do
  if ! cmp -s "$out/$file" "$source_dir/icons/$file"; then
    echo "icons/$file differs from what scripts/make-icons.sh makes of icons/icon.svg" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "all icon files match icons/icon.svg"
exit "$status"

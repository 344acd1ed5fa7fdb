#!/usr/bin/env bash
# Builds the application (app preset: no tests, no benchmarks) and starts it. Without a display it
# runs it under Xvfb until the page has settled, saves a screenshot, prints where, and ends it.
# Usage: scripts/run.sh [screenshot.png]
# KW_RUN_APP names an executable already built to run instead (nothing is installed or built).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${KW_RUN_APP:-}" ]; then
  app="$KW_RUN_APP"
else
  scripts/install-deps.sh linux
  cmake --preset app >/dev/null
  cmake --build --preset app --target kringwijzer -j 2
  app="$PWD/build/app/bin/kringwijzer"
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$app"
fi

shot="${1:-$PWD/build/app/kringwijzer-screenshot.png}"
work="$(mktemp -d)"
app_pid="" xvfb_pid=""
# Every process below $1 (the engine's, under bubblewrap when sandboxed), from /proc.
descendants() {
  local status pid
  for status in /proc/[0-9]*/status; do
    pid=${status#/proc/}
    pid=${pid%/status}
    if grep -qx "PPid:[[:space:]]*$1" "$status" 2>/dev/null; then
      echo "$pid"
      descendants "$pid"
    fi
  done
}
# Whether $1 still runs (a zombie nobody reaps has ended).
running() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}
# Runs on every exit and keeps its status: a process that ends on the signal sent here makes
# `wait` fail, which must stop neither the clean-up nor turn success into failure.
cleanup() {
  local status=$?
  set +e
  if [ -n "$app_pid" ]; then
    local engine_pids pid
    engine_pids=$(descendants "$app_pid")
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    # The engine's processes end by themselves once the app is gone, a moment later.
    for pid in $engine_pids; do
      for _ in $(seq 1 100); do running "$pid" || break; sleep 0.1; done
      running "$pid" && kill -KILL "$pid" 2>/dev/null
    done
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the descriptor it is given.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1400x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 30 number <&"$display_fd" || { echo "Xvfb did not start" >&2; exit 1; }
exec {display_fd}<&-
export DISPLAY=":$number"

import -window root "$work/empty.png"
"$app" >"$work/app.log" 2>&1 &
app_pid=$!

# The page has settled once the screen differs from the empty one and stays the same for a second.
previous="" same=0
for step in $(seq 1 60); do
  sleep 0.5
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "the application ended early:" >&2
    cat "$work/app.log" >&2
    exit 1
  fi
  import -window root "$work/now.png"
  current="$(md5sum <"$work/now.png")"
  if cmp -s "$work/now.png" "$work/empty.png"; then
    same=0
  elif [ "$current" = "$previous" ]; then
    same=$((same + 1))
    [ "$same" -ge 2 ] && break
  else
    same=0
  fi
  previous="$current"
done
cp "$work/now.png" "$shot"
echo "screenshot: $shot"

#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine (run as root).
# Usage: scripts/install-deps.sh [linux|test|windows]...  (no argument: linux)
set -euo pipefail
cd "$(dirname "$0")/.."

want_linux=0 want_test=0 want_windows=0
[ $# -eq 0 ] && set -- linux
for group in "$@"; do
  case "$group" in
    linux) want_linux=1 ;;
    test) want_linux=1 want_test=1 ;;
    windows) want_windows=1 ;;
    *) echo "unknown group: $group" >&2; exit 2 ;;
  esac
done

packages=()
if ((want_linux)); then
  packages+=(build-essential cmake ninja-build pkg-config python3
             libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libicu-dev libbrotli-dev brotli
             libenchant-2-dev libenchant-2-2 hunspell-nl libssl-dev libsoup-3.0-dev
             xvfb xauth x11-apps imagemagick librsvg2-bin
             glib-networking ca-certificates bubblewrap xdg-dbus-proxy)
fi
if ((want_test)); then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang-19 libclang-rt-19-dev
             chromium
             xdotool xclip iproute2 openbox openssl python3-cryptography x11-utils desktop-file-utils appstream
             weston dbus-daemon python3-dbusmock python3-gi gir1.2-atspi-2.0 at-spi2-core
             libfaketime)
fi
if ((want_test)) && ! command -v node >/dev/null; then
  packages+=(nodejs npm)
fi
if ((want_windows)); then
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 python3-pefile
             wine wine64 nsis osslsigncode xvfb xdotool libbrotli-dev)
fi

if ((want_windows)) && ! command -v dotnet >/dev/null; then
  # The WebView2 SDK is restored from NuGet; Debian has no package for the client.
  echo "the Windows build needs the dotnet client on PATH (it restores the WebView2 SDK)" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ((want_test)) && [ ! -d tests/node_modules/playwright-core ]; then
  (cd tests && npm ci --no-audit --no-fund --loglevel=error)
fi

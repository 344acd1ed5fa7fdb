#!/usr/bin/env bash
# Cross-builds the Windows executable, its loader DLL and the installer into build/windows.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
cmake --preset windows
cmake --build --preset windows
echo "built: build/windows/bin/kringwijzer.exe, build/windows/bin/WebView2Loader.dll"
ls build/windows/installer/*.exe 2>/dev/null || true

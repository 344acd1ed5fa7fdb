#!/usr/bin/env bash
# Cross-builds the Windows executable, its loader DLL and the installer into build/windows.
# Signed (Authenticode SHA-256, see docs/signing.md) when these are set:
#   KW_SIGN_PKCS12         the PKCS#12 file with the code-signing certificate and its key
#   KW_SIGN_PASSWORD_FILE  a file holding that file's password (read by osslsigncode only)
#   KW_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server (optional, but wanted for a release)
# Without them the configure step says once that the files are unsigned. The build folder keeps
# the settings it was configured with; to build unsigned again, remove build/windows.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
cmake --preset windows
cmake --build --preset windows
echo "built: build/windows/bin/kringwijzer.exe, build/windows/bin/WebView2Loader.dll"
ls build/windows/installer/*.exe 2>/dev/null || true

#!/usr/bin/env bash
# sign-windows-file.sh SETTINGS FILE: puts an Authenticode SHA-256 signature on the Windows file
# FILE in place, with what SETTINGS (written by cmake/Signing.cmake) names, one a line: the
# PKCS#12 file, the file holding its password, the RFC 3161 timestamp server (or an empty line),
# the program's name and its web address. osslsigncode reads the password from its file.
# Whatever fails, FILE is removed, so that no unsigned file is left where a signed one belongs.
set -uo pipefail

settings=$1 file=$2
signed="$file.signing"

fail() {
  rm -f -- "$signed" "$file"
  echo "signing $file failed ($1); the file was removed" >&2
  exit 1
}

{ read -r pkcs12 && read -r password_file && read -r timestamp_url && read -r description &&
  read -r address; } < "$settings" || fail "cannot read the settings $settings"
[ -f "$file" ] || fail "there is no such file"

arguments=(sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256
           -n "$description" -i "$address")
if [ -n "$timestamp_url" ]; then
  arguments+=(-ts "$timestamp_url")
fi
rm -f -- "$signed"
if ! output=$(osslsigncode "${arguments[@]}" -in "$file" -out "$signed" 2>&1); then
  printf '%s\n' "$output" >&2
  fail "osslsigncode failed"
fi
[ -s "$signed" ] || fail "osslsigncode wrote nothing"
mv -f -- "$signed" "$file" || fail "cannot move the signed file into place"

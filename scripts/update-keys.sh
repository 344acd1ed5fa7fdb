#!/usr/bin/env bash
# The organisation's update key and the signed update feed, with the openssl command.
#
#   scripts/update-keys.sh make-key PRIVATE_KEY
#       Makes the ECDSA P-256 key pair once, the private key into PRIVATE_KEY (readable by you
#       only; never inside this repository: keep it offline, on the signing machine or a token,
#       with a backup in the organisation's safe), and prints the line for app.json's "updates".
#   scripts/update-keys.sh public-key PRIVATE_KEY
#       Prints that line again.
#   scripts/update-keys.sh make-feed VERSION NOTES [--windows ADDRESS INSTALLER] [--linux PAGE]
#       Writes a feed for a release to standard output, published now: the Windows installer's
#       address with the size and SHA-256 of the file INSTALLER, the Linux download page.
#   scripts/update-keys.sh sign PRIVATE_KEY FEED ENVELOPE
#       Signs the feed file FEED as it is and writes the envelope to publish to ENVELOPE.
# See docs/updates.md.
set -euo pipefail

repository="$(cd "$(dirname "$0")/.." && pwd -P)"

die() { echo "update-keys.sh: $*" >&2; exit 1; }

# The absolute path `1` would have, its folder resolved (the file itself need not exist).
absolute() {
  local folder
  folder="$(cd "$(dirname "$1")" 2>/dev/null && pwd -P)" || die "no folder for $1"
  printf '%s/%s\n' "$folder" "$(basename "$1")"
}

refuse_inside_repository() {
  local path
  path="$(absolute "$1")"
  case "$path/" in
    "$repository"/*) die "the private key must not be kept inside the repository ($repository)" ;;
  esac
}

public_key_line() {
  local key
  key="$(openssl pkey -in "$1" -pubout -outform DER | base64 -w0)" || die "cannot read $1"
  printf '"public_key": "%s"\n' "$key"
}

command="${1:-}"
[ $# -gt 0 ] && shift
case "$command" in
  make-key)
    [ $# -eq 1 ] || die "usage: make-key PRIVATE_KEY"
    refuse_inside_repository "$1"
    [ -e "$1" ] && die "$1 exists already: the key is made once"
    (umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
      -pkeyopt ec_param_enc:named_curve -out "$1")
    echo "The private key is in $1: keep it outside any repository, offline, with a backup." >&2
    echo "Put this in app.json's \"updates\" section:" >&2
    public_key_line "$1"
    ;;
  public-key)
    [ $# -eq 1 ] || die "usage: public-key PRIVATE_KEY"
    public_key_line "$1"
    ;;
  make-feed)
    [ $# -ge 2 ] ||
      die "usage: make-feed VERSION NOTES [--windows ADDRESS INSTALLER] [--linux PAGE]"
    version="$1" notes="$2"
    shift 2
    windows_address="" windows_size="" windows_sha256="" linux_page=""
    while [ $# -gt 0 ]; do
      case "$1" in
        --windows)
          [ $# -ge 3 ] || die "--windows needs ADDRESS and INSTALLER"
          windows_address="$2"
          windows_size="$(stat -c %s "$3")"
          windows_sha256="$(openssl dgst -sha256 -r "$3" | cut -d' ' -f1)"
          shift 3 ;;
        --linux)
          [ $# -ge 2 ] || die "--linux needs PAGE"
          linux_page="$2"
          shift 2 ;;
        *) die "unknown option $1" ;;
      esac
    done
    python3 - "$version" "$notes" "$(date +%s)" "$windows_address" "$windows_size" \
      "$windows_sha256" "$linux_page" <<'PYTHON'
import json
import sys

version, notes, published, address, size, sha256, page = sys.argv[1:]
feed = {"format": 1, "published": int(published), "version": version, "notes": notes}
if address:
    feed["windows"] = {"installer": address, "size": int(size), "sha256": sha256}
if page:
    feed["linux"] = {"download_page": page}
print(json.dumps(feed, ensure_ascii=False, indent=2))
PYTHON
    ;;
  sign)
    [ $# -eq 3 ] || die "usage: sign PRIVATE_KEY FEED ENVELOPE"
    key="$1" feed="$2" envelope="$3"
    [ "$(stat -c %s "$feed")" -le 1048576 ] || die "$feed is larger than the app reads (1 MiB)"
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    openssl dgst -sha256 -sign "$key" -out "$work/signature" "$feed"
    # Checked with the public key before anything is written.
    openssl pkey -in "$key" -pubout -out "$work/public.pem"
    openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/signature" "$feed" \
      >/dev/null || die "the signature does not verify"
    printf '{"feed": "%s", "signature": "%s"}\n' "$(base64 -w0 "$feed")" \
      "$(base64 -w0 "$work/signature")" > "$work/envelope"
    mv "$work/envelope" "$envelope"
    echo "Signed: publish $envelope at the address in app.json's updates.feed." >&2
    ;;
  *)
    sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2 ;;
esac

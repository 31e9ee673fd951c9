#!/usr/bin/env bash
# The control fields of the Debian package as scripts/package makes it from the build: what the
# program needs besides its libraries is named, and so is pkexec, which the self-update installs
# the new package through (without it the update bar can only open the download address).
# Usage: tests/package/control_fields.sh <build dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
package=$("$root/scripts/package" --no-build --build "$build" --output "$out" | tail -n 1)

failed=0
field() { dpkg-deb -f "$package" "$1"; }
# One relation of a comma-separated field, alternatives and versions as written there.
has_relation() {
  local wanted=$1 text=$2 relation
  IFS=',' read -ra relations <<<"$text"
  for relation in "${relations[@]}"; do
    relation=$(echo "$relation" | sed 's/^ *//; s/ *$//')
    [ "$relation" = "$wanted" ] && return 0
  done
  return 1
}
expect() {
  local name=$1 wanted=$2 text
  text=$(field "$name")
  if ! has_relation "$wanted" "$text"; then
    echo "control_fields: $name does not name '$wanted': '$text'" >&2
    failed=1
  fi
}
depends=$(field Depends)
for library in libgtk-3-0 libsoup-3.0-0 glib-networking; do
  if ! grep -q "\(^\|, \)$library\( \|,\|$\)" <<<"$depends"; then
    echo "control_fields: Depends does not name $library: '$depends'" >&2
    failed=1
  fi
done
expect Recommends "pkexec | policykit-1"
exit $failed

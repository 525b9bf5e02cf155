#!/usr/bin/env bash
# The systemd user unit, made for the built service, as systemd itself reads
# it: any complaint (an unknown setting, a wrong type) fails.
set -euo pipefail
unit_in=$1 bindir=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 700 "$dir"
sed "s|@VORNETCAM_BINDIR@|$bindir|" "$unit_in" > "$dir/vornetcam@kitchen.service"
out=$(XDG_RUNTIME_DIR=$dir systemd-analyze verify --man=no --user "$dir/vornetcam@kitchen.service" 2>&1) || {
  echo "$out"; exit 1; }
if [ -n "$out" ]; then echo "$out"; exit 1; fi
grep -q '^Type=notify$' "$dir/vornetcam@kitchen.service"
grep -q '^WatchdogSec=' "$dir/vornetcam@kitchen.service"
echo "unit verified"

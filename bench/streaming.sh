#!/usr/bin/env bash
# Streaming CPU of the program at 1280x720, 30 fps, with the live view, for an
# MJPEG and a YUY2 virtual camera, as a ratio to a bare gst-launch-1.0
# pipeline with the same source, decoding and preview scaling, run side by
# side. Usage: bench/streaming.sh <build-dir>
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
plugin="$build/tools/testcam"
program="$build/vornetcam"
[ -x "$program" ] && [ -f "$plugin/libgsttestcam.so" ] || { echo "streaming.sh: build $build first" >&2; exit 1; }
warmup=${STREAMING_WARMUP:-5}
window=${STREAMING_WINDOW:-10}
export GST_PLUGIN_PATH="$plugin" QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# CPU seconds (user + system) of one process so far.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"; }

measure() {
  local label=$1 device=$2 size=$3 caps=$4 decode=$5
  local home="$work/$label"
  mkdir -p "$home/Vornet Technologies"
  # No grab during the measured window, no upload.
  printf '[Grabber]\nDevice=%s\nSize=%s\n[FTP]\nUploadInterval=3600\n[Upload]\nFTPUpload=0\nSaveFile=0\n' \
    "$device" "$size" >"$home/Vornet Technologies/vornetcam.ini"
  XDG_CONFIG_HOME="$home" "$program" 2>"$home/program.log" &
  local prog=$!
  pids+=("$prog")
  # shellcheck disable=SC2086
  gst-launch-1.0 -q testcamsrc camera-name="$device" ! $caps $decode \
    ! queue leaky=2 max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! videoscale ! videoconvert \
    ! video/x-raw,format=BGRx,width=240,height=197 ! appsink drop=true max-buffers=1 sync=false &
  local base=$!
  pids+=("$base")
  sleep "$warmup"
  local p0 b0 p1 b1
  p0=$(cpu "$prog"); b0=$(cpu "$base")
  sleep "$window"
  p1=$(cpu "$prog"); b1=$(cpu "$base")
  kill "$prog" "$base"
  wait "$prog" "$base" 2>/dev/null || true
  awk -v l="$label" -v p0="$p0" -v p1="$p1" -v b0="$b0" -v b1="$b1" -v w="$window" 'BEGIN {
    p = p1 - p0; b = b1 - b0
    printf "%s: program %.1f %% of a core, gst-launch %.1f %%\n", l, 100 * p / w, 100 * b / w
    printf "SUMMARY streaming_cpu_%s %.2f (target 1.2)\n", l, (b > 0 ? p / b : 0) }'
}

measure mjpeg_720p "Virtual Camera 1" "1280 x 720" "image/jpeg,width=1280,height=720" "! jpegdec"
measure yuy2_720p "Virtual Camera 3" "" "video/x-raw,format=YUY2,width=1280,height=720" ""

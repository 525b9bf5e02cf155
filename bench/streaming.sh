#!/usr/bin/env bash
# Streaming CPU and resident memory of the program with the live view, for
# MJPEG cameras at 1280x720 and 1920x1080 and a YUY2 camera at 1280x720 (30
# fps), each against a bare pipeline that does the same work: same source
# and caps, same decoding, scaling to the pane's 240x197 and conversion to
# BGRx into an appsink. CPU: the program and gst-launch-1.0 run side by
# side, so other load on the machine hits both; their CPU time is sampled
# over several short rounds; the ratio is that of the two minima, the spread
# the middle half of the rounds' own ratios. Memory: the baseline is the
# bare pipeline plus a minimal Qt Widgets window in one process
# (bare_viewer), sampled alongside; the ratio is that of the two peaks.
# Usage: bench/streaming.sh <build-dir>
# Environment: STREAMING_WARMUP (s, default 4), STREAMING_ROUNDS (default 9),
# STREAMING_WINDOW (s per round, default 2).
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
plugin="$build/tools/testcam"
program="$build/vornetcam"
viewer="$build/bench/bare_viewer"
[ -x "$program" ] && [ -x "$viewer" ] && [ -f "$plugin/libgsttestcam.so" ] || { echo "streaming.sh: build $build first" >&2; exit 1; }
warmup=${STREAMING_WARMUP:-4}
rounds=${STREAMING_ROUNDS:-9}
window=${STREAMING_WINDOW:-2}
export GST_PLUGIN_PATH="$plugin" QT_QPA_PLATFORM=offscreen

. "$(dirname "$0")/lib/measure.sh"
start_work

measure() {
  local label=$1 device=$2 size=$3 caps=$4 decode=$5
  local home="$work/$label"
  mkdir -p "$home/Vornet Technologies"
  # No grab during the measured window, no upload.
  printf '[Grabber]\nDevice=%s\nSize=%s\n[FTP]\nUploadInterval=3600\n[Upload]\nFTPUpload=0\nSaveFile=0\n' \
    "$device" "$size" >"$home/Vornet Technologies/vornetcam.ini"
  local tail="$caps,framerate=30/1 $decode ! queue leaky=2 max-size-buffers=1 max-size-bytes=0 max-size-time=0 \
    ! videoscale ! videoconvert ! video/x-raw,format=BGRx,width=240,height=197 \
    ! appsink name=sink drop=true max-buffers=1 sync=false"
  XDG_CONFIG_HOME="$home" "$program" 2>"$home/program.log" &
  local prog=$!
  pids+=("$prog")
  # shellcheck disable=SC2086
  gst-launch-1.0 -q testcamsrc camera-name="$device" ! $tail &
  local base=$!
  pids+=("$base")
  "$viewer" "testcamsrc camera-name=\"$device\" ! $tail" 2>"$home/viewer.log" &
  local mem=$!
  pids+=("$mem")
  sleep "$warmup"
  local samples=() r p0 b0 p1 b1
  for ((r = 0; r < rounds; r++)); do
    p0=$(cputime "$prog"); b0=$(cputime "$base")
    sleep "$window"
    p1=$(cputime "$prog"); b1=$(cputime "$base")
    samples+=("$((p1 - p0)) $((b1 - b0)) $(rss "$prog") $(rss "$mem")")
  done
  kill "$prog" "$base" "$mem"
  wait "$prog" "$base" "$mem" 2>/dev/null || true
  printf '%s\n' "${samples[@]}" | summarise_rounds "$label" "$window" "streaming_cpu_$label" 0.6 \
    "streaming_rss_$label" 1.3 program gst-launch "bare pipeline + Qt window"
}

measure mjpeg_720p "Virtual Camera 1" "1280 x 720" "image/jpeg,width=1280,height=720" "! jpegdec"
measure mjpeg_1080p "Virtual Camera 1" "1920 x 1080" "image/jpeg,width=1920,height=1080" "! jpegdec"
measure yuy2_720p "Virtual Camera 3" "" "video/x-raw,format=YUY2,width=1280,height=720" ""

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

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# CPU time of one process so far, in microseconds: the scheduler's run time
# summed over its threads (nanosecond precision; the streaming threads live
# as long as the pipeline), else utime + stime (clock ticks, coarse).
if [ -r /proc/self/schedstat ]; then
  cputime() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ t += $1 } END { printf "%d\n", t / 1000 }'; }
else
  cputime() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d\n", ($14 + $15) * 1000000 / hz }' "/proc/$1/stat"; }
fi
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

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
  printf '%s\n' "${samples[@]}" | awk -v l="$label" -v w="$window" '
    { p[NR] = $1; b[NR] = $2; r[NR] = ($2 > 0 ? $1 / $2 : 0)
      if ($3 > pm) pm = $3
      if ($4 > bm) bm = $4 }
    function sort(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    }
    function quantile(a, n, q,   pos, i) {
      pos = q * (n - 1) + 1; i = int(pos)
      return i < n ? a[i] + (pos - i) * (a[i + 1] - a[i]) : a[n]
    }
    function summary(name, ratio, lo, hi, target) {
      printf "SUMMARY %s %.2f spread %.2f-%.2f (target %.2f)%s\n", name, ratio, lo, hi, target,
        ((ratio < lo ? ratio : lo) <= target && target <= (ratio > hi ? ratio : hi)) ? " spread-wider-than-margin" : ""
    }
    END {
      n = NR; rr = ""
      for (i = 1; i <= n; i++) rr = rr sprintf(" %.2f", r[i])
      sort(p, n); sort(b, n); sort(r, n)
      printf "%s: program %.1f %% of a core, gst-launch %.1f %% (minima of %d rounds of %g s; ratios%s)\n",
        l, p[1] / 1e4 / w, b[1] / 1e4 / w, n, w, rr
      printf "%s: resident program %.1f MB, bare pipeline + Qt window %.1f MB\n", l, pm / 1024, bm / 1024
      summary("streaming_cpu_" l, b[1] > 0 ? p[1] / b[1] : 0, quantile(r, n, 0.25), quantile(r, n, 0.75), 0.6)
      summary("streaming_rss_" l, bm > 0 ? pm / bm : 0, bm > 0 ? pm / bm : 0, bm > 0 ? pm / bm : 0, 1.3) }'
}

measure mjpeg_720p "Virtual Camera 1" "1280 x 720" "image/jpeg,width=1280,height=720" "! jpegdec"
measure mjpeg_1080p "Virtual Camera 1" "1920 x 1080" "image/jpeg,width=1920,height=1080" "! jpegdec"
measure yuy2_720p "Virtual Camera 3" "" "video/x-raw,format=YUY2,width=1280,height=720" ""

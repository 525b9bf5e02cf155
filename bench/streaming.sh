#!/usr/bin/env bash
# Streaming CPU of the program at 1280x720, 30 fps, with the live view, for an
# MJPEG and a YUY2 virtual camera, as a ratio to a bare gst-launch-1.0
# pipeline that does the same work: same source and caps, same decoding,
# scaling to the pane's 240x197 and conversion to BGRx into an appsink. Both
# run side by side, so other load on the machine hits both; the CPU time of
# each is sampled over several short rounds and the median of the per-round
# ratios is reported.
# Usage: bench/streaming.sh <build-dir>
# Environment: STREAMING_WARMUP (s, default 4), STREAMING_ROUNDS (default 7),
# STREAMING_WINDOW (s per round, default 3).
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
plugin="$build/tools/testcam"
program="$build/vornetcam"
[ -x "$program" ] && [ -f "$plugin/libgsttestcam.so" ] || { echo "streaming.sh: build $build first" >&2; exit 1; }
warmup=${STREAMING_WARMUP:-4}
rounds=${STREAMING_ROUNDS:-7}
window=${STREAMING_WINDOW:-3}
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
  gst-launch-1.0 -q testcamsrc camera-name="$device" ! $caps,framerate=30/1 $decode \
    ! queue leaky=2 max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! videoscale ! videoconvert \
    ! video/x-raw,format=BGRx,width=240,height=197 ! appsink drop=true max-buffers=1 sync=false &
  local base=$!
  pids+=("$base")
  sleep "$warmup"
  local samples=() r p0 b0 p1 b1
  for ((r = 0; r < rounds; r++)); do
    p0=$(cputime "$prog"); b0=$(cputime "$base")
    sleep "$window"
    p1=$(cputime "$prog"); b1=$(cputime "$base")
    samples+=("$((p1 - p0)) $((b1 - b0))")
  done
  kill "$prog" "$base"
  wait "$prog" "$base" 2>/dev/null || true
  printf '%s\n' "${samples[@]}" | awk -v l="$label" -v w="$window" '
    { p[NR] = $1; b[NR] = $2; r[NR] = ($2 > 0 ? $1 / $2 : 0) }
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END {
      n = NR; rr = ""
      for (i = 1; i <= n; i++) rr = rr sprintf(" %.2f", r[i])
      printf "%s: program %.1f %% of a core, gst-launch %.1f %% (medians of %d rounds of %g s; ratios%s)\n",
        l, median(p, n) / 1e4 / w, median(b, n) / 1e4 / w, n, w, rr
      printf "SUMMARY streaming_cpu_%s %.2f (target 1.2)\n", l, median(r, n) }'
}

measure mjpeg_720p "Virtual Camera 1" "1280 x 720" "image/jpeg,width=1280,height=720" "! jpegdec"
measure yuy2_720p "Virtual Camera 3" "" "video/x-raw,format=YUY2,width=1280,height=720" ""

#!/usr/bin/env bash
# The cost of running unattended, 24/7: the service (vornetcam-service) on a
# 1080p MJPEG camera at 30 fps, a grab every 10 s with auto brightness, a
# caption with the date, quality 90, save and archive, no upload; against a
# long-running gst-launch-1.0 pipeline doing the same job (videorate drops
# frames before jpegdec, then clockoverlay, jpegenc quality=90,
# multifilesink). Both run side by side, so other load on the machine hits
# both; their CPU time is sampled over several rounds, each a whole number of
# grab intervals; the ratio is that of the two minima, the spread the middle
# half of the rounds' own ratios. Memory: the peaks of the two resident sizes.
# The service must still deliver one fresh picture every 10 s: the archive
# copies are counted and consecutive ones compared.
# Usage: bench/unattended.sh <build-dir>
# Environment: UNATTENDED_WARMUP (s, default 12), UNATTENDED_ROUNDS (default 3),
# UNATTENDED_WINDOW (s per round, default 60).
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
plugin="$build/tools/testcam"
service="$build/vornetcam-service"
[ -x "$service" ] && [ -f "$plugin/libgsttestcam.so" ] || { echo "unattended.sh: build $build first" >&2; exit 1; }
warmup=${UNATTENDED_WARMUP:-12}
rounds=${UNATTENDED_ROUNDS:-3}
window=${UNATTENDED_WINDOW:-60}
export GST_PLUGIN_PATH="$plugin"

. "$(dirname "$0")/lib/measure.sh"
start_work

home="$work/home"
mkdir -p "$home/Vornet Technologies" "$work/pipeline"
# Countdown 9, 8, ... 0, then the grab: one every 10 s.
printf '[Grabber]\nDevice=Virtual Camera 1\nSize=1920 x 1080\nAutoBrite=1\nJPEG Quality=90\n[Caption]\nText=Porch\nAddDate=1\n[FTP]\nUploadInterval=9\n[Upload]\nFTPUpload=0\nSaveFile=1\nFileArchive=1\nLocalFilename=%s\n' \
  "$work/grab.jpg" >"$home/Vornet Technologies/vornetcam.ini"

XDG_CONFIG_HOME="$home" "$service" 2>"$work/service.log" &
prog=$!
pids+=("$prog")
gst-launch-1.0 -q testcamsrc camera-name="Virtual Camera 1" ! image/jpeg,width=1920,height=1080,framerate=30/1 \
  ! videorate drop-only=true ! image/jpeg,framerate=1/10 ! jpegdec ! videoconvert ! clockoverlay \
  ! jpegenc quality=90 ! multifilesink location="$work/pipeline/%05d.jpg" &
base=$!
pids+=("$base")
sleep "$warmup"

copies() { find "$work/grab.jpg.Archive" -type f 2>/dev/null | wc -l; }
samples=()
first=$(copies)
for ((r = 0; r < rounds; r++)); do
  p0=$(cputime "$prog"); b0=$(cputime "$base")
  sleep "$window"
  p1=$(cputime "$prog"); b1=$(cputime "$base")
  samples+=("$((p1 - p0)) $((b1 - b0)) $(rss "$prog") $(rss "$base")")
done
last=$(copies)
kill "$prog" "$base"
wait "$prog" "$base" 2>/dev/null || true

# One fresh picture every 10 s: as many copies as grab intervals passed
# (one either way for the edges), and no two consecutive ones alike.
expected=$((rounds * window / 10))
made=$((last - first))
same=0
prev=""
while IFS= read -r f; do
  [ -n "$prev" ] && cmp -s "$prev" "$f" && same=$((same + 1))
  prev=$f
done < <(find "$work/grab.jpg.Archive" -type f | sort)
echo "unattended: $made archive copies in $((rounds * window)) s (expected $expected), $same equal to the one before"
[ "$made" -ge $((expected - 1)) ] && [ "$same" -eq 0 ] || { echo "unattended.sh: the service skipped or repeated grabs" >&2; cat "$work/service.log" >&2; exit 1; }

printf '%s\n' "${samples[@]}" | summarise_rounds unattended "$window" unattended_cpu 1.3 unattended_rss 1.2 \
  service gst-launch gst-launch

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

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -r /proc/self/schedstat ]; then
  cputime() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ t += $1 } END { printf "%d\n", t / 1000 }'; }
else
  cputime() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d\n", ($14 + $15) * 1000000 / hz }' "/proc/$1/stat"; }
fi
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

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

printf '%s\n' "${samples[@]}" | awk -v w="$window" '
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
    printf "unattended: service %.0f CPU-s per hour, gst-launch %.0f (minima of %d rounds of %g s; ratios%s)\n",
      p[1] / 1e6 * 3600 / w, b[1] / 1e6 * 3600 / w, n, w, rr
    printf "unattended: resident service %.1f MB, gst-launch %.1f MB\n", pm / 1024, bm / 1024
    summary("unattended_cpu", b[1] > 0 ? p[1] / b[1] : 0, quantile(r, n, 0.25), quantile(r, n, 0.75), 1.3)
    summary("unattended_rss", bm > 0 ? pm / bm : 0, bm > 0 ? pm / bm : 0, bm > 0 ? pm / bm : 0, 1.2) }'

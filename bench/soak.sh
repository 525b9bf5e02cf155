#!/usr/bin/env bash
# A long unattended run: N grabs at 1920x1080 on the MJPEG virtual camera,
# one a second, each saved with an archive copy (the archive capped at
# SOAK_CAP_MB) and uploaded to a loopback FTP server, while a second process
# keeps reading both published files (the local one and the one on the
# server) and checks that every read is a whole JPEG. The program's RSS and
# open descriptors are sampled throughout. Prints the counts and figures at
# the end; exits non-zero when a grab, copy or upload went missing or a read
# was partial.
# With SOAK_PREPARED=100000 the archive starts with that many copies (1 KiB
# each, one a minute back in time) and the cap is SOAK_CAP_MB (say 500): the
# run then reports the CPU each grab costs the program and its window's
# thread, which must not grow with the archive.
# Usage: bench/soak.sh N [build-dir]    (build-dir defaults to build)
# Environment: SOAK_CAP_MB (default 20), SOAK_PREPARED (default 0).
set -euo pipefail
if ! [[ ${1:-} =~ ^[0-9]+$ ]]; then
  # bench/run-all passes a build folder: a soak is run on its own.
  echo "soak.sh: run as bench/soak.sh N [build-dir] for a soak of N grabs"
  exit 0
fi
grabs=$1
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${2:-$root/build}" && pwd)
program="$build/vornetcam"
plugin="$build/tools/testcam"
[ -x "$program" ] && [ -f "$plugin/libgsttestcam.so" ] || { echo "soak.sh: build $build first" >&2; exit 1; }
cap_mb=${SOAK_CAP_MB:-20}
prepared=${SOAK_PREPARED:-0}

. "$(dirname "$0")/lib/measure.sh"
start_work /tmp/vornetcam-soak.XXXXXX
ftp_root="$work/ftp"
out="$work/out"
home="$work/config"
mkdir -p "$ftp_root" "$out" "$home/Vornet Technologies"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 - "$ftp_root" "$port" >"$work/ftp.log" 2>&1 <<'PY' &
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.WARNING)
auth = DummyAuthorizer()
auth.add_anonymous(sys.argv[1], perm="elradfmwMT")
FTPHandler.authorizer = auth
FTPServer(("127.0.0.1", int(sys.argv[2])), FTPHandler).serve_forever()
PY
pids+=($!)

# UploadInterval 1, the smallest: a grab every other tick of the one-second
# countdown.
cat >"$home/Vornet Technologies/vornetcam.ini" <<INI
[Caption]
Text=Soak
AddDate=1
[FTP]
Hostname=127.0.0.1:$port
Username=anonymous
Filename=grab.jpg
UploadInterval=1
[Grabber]
Device=Virtual Camera 1
Size=1920 x 1080
JPEG Quality=75
[Upload]
SaveFile=1
FTPUpload=1
FileArchive=1
LocalFilename=$out/grab.jpg
ArchiveMaxMB=$cap_mb
INI

if [ "$prepared" -gt 0 ]; then
  /usr/bin/python3 - "$out/grab.jpg.Archive" "$prepared" <<'PY'
import os, sys, time
folder, n = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
now = int(time.time())
blob = b"\xff\xd8" + b"j" * 1020 + b"\xff\xd9"
for i in range(n):
    name = time.strftime("%Y%m%d-%H%M%S.jpg", time.localtime(now - 60 * (i + 1)))
    with open(os.path.join(folder, name), "wb") as fh:
        fh.write(blob)
PY
fi

# The reader: reads both published files as fast as it can, counts the reads
# that are not a whole JPEG, and notes every archive copy it sees, by name and
# file (copies come and go under the cap; one that replaced another of the
# same second is a new file).
/usr/bin/python3 - "$out/grab.jpg" "$ftp_root/grab.jpg" "$out/grab.jpg.Archive" "$work/reader" "$prepared" <<'PY' &
import os, signal, sys, time
files, archive, report, prepared = sys.argv[1:3], sys.argv[3], sys.argv[4], int(sys.argv[5])
reads = partial = 0
seen = set()
stop = False
def end(*_):
    global stop
    stop = True
signal.signal(signal.SIGTERM, end)
def scan():
    try:
        with os.scandir(archive) as it:
            for e in it:
                if e.name.endswith(".jpg") and 19 <= len(e.name) <= 26:
                    seen.add((e.name, e.inode()))
    except FileNotFoundError:
        pass
last_scan = 0.0
while not stop:
    for f in files:
        try:
            with open(f, "rb") as fh:
                data = fh.read()
        except FileNotFoundError:
            continue
        reads += 1
        if not (data.startswith(b"\xff\xd8") and data.endswith(b"\xff\xd9")):
            partial += 1
    now = time.monotonic()
    if now - last_scan > 0.25:
        last_scan = now
        scan()
# The program has ended by now: the last grabs' copies are still there.
scan()
with open(report, "w") as fh:
    fh.write(f"{reads} {partial} {len(seen) - prepared}\n")
PY
reader=$!
pids+=("$reader")

QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$home" GST_PLUGIN_PATH="$plugin" "$program" 2>"$work/program.log" &
prog=$!
pids+=("$prog")

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$prog/status"; }
fds() { find "/proc/$prog/fd" -mindepth 1 -maxdepth 1 | wc -l; }
# A grab's delivery ends in its upload's success or error line, or in a
# WARNING when a newer grab replaced it while an upload ran. SIGTERM aborts
# an upload under way: that grab does not count.
delivered() { grep -c -E ' : Uploaded ftp file successfully$|ERROR : |WARNING : Upload skipped: a newer grab' "$work/program.log" || true; }
aborted() { grep -c -E 'ERROR : .*the program is ending' "$work/program.log" || true; }

start=$(date +%s)
samples="$work/samples"
: >"$samples"
limit=$((grabs * 3 + 120))
while [ "$(delivered)" -lt "$grabs" ]; do
  kill -0 "$prog" 2>/dev/null || { echo "soak.sh: the program ended early" >&2; tail "$work/program.log" >&2; exit 1; }
  [ $(($(date +%s) - start)) -lt "$limit" ] || { echo "soak.sh: time limit reached" >&2; break; }
  echo "$(($(date +%s) - start)) $(rss) $(fds)" >>"$samples"
  sleep 5
done
elapsed=$(($(date +%s) - start))
echo "$elapsed $(rss) $(fds)" >>"$samples"
# CPU time in clock ticks: the whole program, and its window's thread (the
# main thread's id is the process's).
ticks=$(getconf CLK_TCK)
cpu_all=$(awk '{ print $14 + $15 }' "/proc/$prog/stat")
cpu_main=$(awk '{ print $14 + $15 }' "/proc/$prog/task/$prog/stat")
# The cap is on the copies' sizes, not on the blocks they take.
archive_kb=$(find "$out/grab.jpg.Archive" -name '*.jpg' -printf '%s\n' | awk '{ t += $1 } END { printf "%d\n", t / 1024 }')
archive_files=$(find "$out/grab.jpg.Archive" -name '*.jpg' | wc -l)
kill -TERM "$prog"
wait "$prog" || true
kill -TERM "$reader"
wait "$reader" || true
read -r reads partial copies <"$work/reader"

uploads=$(grep -c ' : Uploaded ftp file successfully$' "$work/program.log" || true)
errors=$(($(grep -c 'ERROR : ' "$work/program.log" || true) - $(aborted)))
warnings=$(grep -c 'WARNING : ' "$work/program.log" || true)
skipped=$(grep -c 'WARNING : Upload skipped: a newer grab' "$work/program.log" || true)
total=$(($(delivered) - $(aborted)))
# RSS and descriptors after the first minute (start-up and first grabs done)
# against the end of the run.
read -r rss0 fd0 < <(awk '$1 >= 60 { print $2, $3; exit }' "$samples") || true
read -r rss1 fd1 < <(tail -n 1 "$samples" | awk '{ print $2, $3 }') || true
rssmax=$(awk '{ if ($2 > m) m = $2 } END { print m }' "$samples")
echo "soak: $total grabs in ${elapsed} s at 1920x1080: $uploads uploads ($skipped skipped for a newer grab), $copies archive copies made, $errors ERROR and $warnings WARNING lines"
echo "soak: reader: $reads reads of the two published files, $partial partial"
echo "soak: RSS ${rss0:-?} kB after 60 s, ${rss1} kB at the end (max ${rssmax} kB); open fds ${fd0:-?} -> ${fd1}"
echo "soak: archive ${archive_kb} kB in ${archive_files} copies (cap ${cap_mb} MB, ${prepared} prepared)"
awk -v a="$cpu_all" -v m="$cpu_main" -v t="$ticks" -v g="$total" 'BEGIN {
  if (g > 0) printf "soak: CPU per grab: %.1f ms in all, %.1f ms on the window thread\n", 1000 * a / t / g, 1000 * m / t / g }'
status=0
[ "$uploads" -eq "$total" ] && [ "$copies" -ge "$total" ] && [ "$partial" -eq 0 ] || status=1
[ "$archive_kb" -le $((cap_mb * 1024)) ] || status=1
exit $status

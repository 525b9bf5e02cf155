# Shared by the bench/*.sh scripts (sourced, not run): a work folder with the
# processes started in it cleaned up at exit, per-process CPU time and
# resident size, and the summary of side-by-side rounds.

# A fresh work folder in $work (under `$1`, a mktemp template, when given);
# the processes whose ids are added to `pids` are killed at exit, the folder
# removed.
start_work() {
  work=$(mktemp -d ${1:+"$1"})
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT
}

# CPU time of one process so far, in microseconds: the scheduler's run time
# summed over its threads (nanosecond precision; the streaming threads live
# as long as the pipeline), else utime + stime (clock ticks, coarse).
if [ -r /proc/self/schedstat ]; then
  cputime() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ t += $1 } END { printf "%d\n", t / 1000 }'; }
else
  cputime() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d\n", ($14 + $15) * 1000000 / hz }' "/proc/$1/stat"; }
fi
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# Reads rounds of "<program µs> <baseline µs> <program kB> <baseline kB>"
# on standard input and prints the two figures' lines and their SUMMARY
# lines: the CPU ratio of the two minima with the middle half of the
# rounds' ratios as spread, and the ratio of the resident peaks.
# Usage: summarise_rounds <label> <window s> <cpu name> <cpu target> <rss name> <rss target>
#          <program> <CPU baseline> <memory baseline>
summarise_rounds() {
  awk -v l="$1" -v w="$2" -v cn="$3" -v ct="$4" -v rn="$5" -v rt="$6" -v pn="$7" -v bn="$8" -v mn="$9" '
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
      printf "%s: %s %.1f %% of a core (%.0f CPU-s per hour), %s %.1f %% (minima of %d rounds of %g s; ratios%s)\n",
        l, pn, p[1] / 1e4 / w, p[1] / 1e6 * 3600 / w, bn, b[1] / 1e4 / w, n, w, rr
      printf "%s: resident %s %.1f MB, %s %.1f MB\n", l, pn, pm / 1024, mn, bm / 1024
      summary(cn, b[1] > 0 ? p[1] / b[1] : 0, quantile(r, n, 0.25), quantile(r, n, 0.75), ct)
      summary(rn, bm > 0 ? pm / bm : 0, bm > 0 ? pm / bm : 0, bm > 0 ? pm / bm : 0, rt) }'
}

#!/bin/sh
# Runs the program in every mode under address-space limits (ulimit -v) stepped across the band
# where its start-up allocates: every run ends with its usual status, or with status 12 and the
# report of it, never with an abort. Below the band the dynamic loader itself fails (status 127);
# that is no run of ours. Usage: memory_sweep.sh BINARY WORK_DIR
set -u
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
printf 'd1 a.htm\r\nS1 x\r\n' > s.txt
printf '<p>x</p>\r\n' > c.htm

# The lowest limit, in KiB, at which the system gets as far as running the program (below it,
# exec or the dynamic loader fail: a crash, or status 127).
low=512
while [ "$low" -lt 65536 ]; do
  status=$( (ulimit -v "$low"; "$binary" --version >/dev/null 2>&1; echo $?) 2>/dev/null)
  case $status in 127 | 139) ;; *) break ;; esac
  low=$((low + 64))
done
[ "$low" -lt 65536 ] || { echo "the program never started"; exit 1; }

failures=0
runs=0
check() {
  limit=$1
  shift
  out=$( (ulimit -v "$limit"; "$@") 2>&1 )
  status=$?
  runs=$((runs + 1))
  case $status in
    0 | 10 | 64) return ;;
    12) case $out in *"Run-time error 12: Cannot allocate memory"*) return ;; esac ;;
    127) case $out in *"error while loading shared libraries"*) return ;; esac ;;
  esac
  failures=$((failures + 1))
  echo "limit $limit KiB, $*: status $status"
  printf '%s\n' "$out" | tail -n 3
}

# From there to 3 MiB above it, in steps of 16 KiB.
limit=$low
end=$((low + 3072))
while [ "$limit" -le "$end" ]; do
  check "$limit" "$binary" s.txt
  check "$limit" "$binary" --strict --depfile=s.d s.txt
  check "$limit" "$binary" c.htm /c
  check "$limit" "$binary" --help
  check "$limit" "$binary" s.txt extra words
  limit=$((limit + 16))
  rm -f a.htm c.txt s.d s.d.tmp
done
echo "$runs runs from $low KiB, $failures failed"
[ "$failures" -eq 0 ]

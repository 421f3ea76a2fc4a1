#!/usr/bin/env bash
# Stops runs that wait on FIFOs with SIGTERM or SIGINT (now and then twice) at a random moment:
# while the program starts, while its threads start, while they wait in an open or a read. Every
# run must end within two seconds of the signal, with the status of that signal. The waiting runs
# are 64 scripts on 64 threads, each at an include file that is a FIFO, and a single script that
# is itself a FIFO; the FIFOs have no writer (the open waits) or one that writes nothing more
# (the read waits). Usage:
# stop_loop.sh BINARY WORK_DIR [RUNS]   (RUNS: SKARVEL_STOP_LOOP_RUNS, or 300)
set -u
# A shell started in the background has SIGINT ignored, and so would each run it starts, since
# the program keeps a signal ignored: it starts again with SIGINT in place where it can.
sigint_ignored() {
  local key value mask=0
  while read -r key value; do [ "$key" = SigIgn: ] && mask=$value; done < "/proc/$$/status"
  (((0x$mask & 2) != 0))
}
if sigint_ignored && [ -z "${SKARVEL_STOP_LOOP_AGAIN:-}" ] &&
  env --default-signal=INT true 2>/dev/null; then
  SKARVEL_STOP_LOOP_AGAIN=1 exec env --default-signal=INT bash "$0" "$@"
fi
signals=(TERM INT)
if sigint_ignored; then
  echo "SIGINT is ignored here and cannot be put back: SIGTERM only"
  signals=(TERM)
fi
# Each run a job of its own, which starts with SIGINT in place.
set -m
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
runs=${3:-${SKARVEL_STOP_LOOP_RUNS:-300}}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2

# A FIFO that never holds data: a read from it with a time-out is a sleep with no process started.
mkfifo pause.fifo
exec 4<>pause.fifo
pause() { read -r -t "$1" -u 4; }

mkdir unopened held
for ((k = 0; k < 64; ++k)); do
  mkfifo "unopened/$k.fifo" "held/$k.fifo"
  # Opened for reading and writing, so that opening it takes no wait: the program's reader finds a
  # writer there that never writes.
  exec {fd}<>"held/$k.fifo"
  for folder in unopened held; do
    printf 'd1 %s-%s.htm\r\nS1 before\r\ni %s/%s.fifo\r\nS1 after\r\n' \
      "$folder" "$k" "$folder" "$k" > "$folder-$k.txt"
  done
done
unopened_scripts=(unopened-*.txt)
held_scripts=(held-*.txt)

# Whether process $1 has ended (a zombie not yet waited for counts as ended).
ended() {
  local state=""
  { read -r _ _ state _ < "/proc/$1/stat"; } 2>/dev/null
  [ "$state" = "" ] || [ "$state" = Z ]
}

failures=0
declare -A failed_by_shape
for ((run = 1; run <= runs; ++run)); do
  rm -f ./*.htm s.fifo stderr.txt
  shape=$((RANDOM % 4))
  case $shape in
    0) name="64 scripts at an unopened FIFO"; args=(--jobs=64 "${unopened_scripts[@]}") ;;
    1) name="64 scripts at a FIFO that sends nothing"; args=(--jobs=64 "${held_scripts[@]}") ;;
    2) name="a FIFO script never opened"; mkfifo s.fifo; args=(s.fifo) ;;
    3)
      name="a FIFO script that stops sending"
      mkfifo s.fifo
      exec 5<>s.fifo
      printf 'd1 s.htm\r\nS1 one\r\nS1 two\r\n' >&5
      args=(s.fifo)
      ;;
  esac
  signal=${signals[RANDOM % ${#signals[@]}]}
  # No pause, a few milliseconds (start-up, threads starting) or up to a tenth of a second.
  case $((RANDOM % 3)) in
    0) delay="" ;;
    1) delay=0.00$((RANDOM % 10)) ;;
    2) delay=0.0$((RANDOM % 10))$((RANDOM % 10)) ;;
  esac
  "$binary" "${args[@]}" >/dev/null 2>stderr.txt &
  pid=$!
  # Until the program has replaced the shell's child, a signal would reach the shell.
  for ((tick = 0; tick < 2000; ++tick)); do
    [ "/proc/$pid/exe" -ef "$binary" ] || ended "$pid" && break
    pause 0.001
  done
  [ -z "$delay" ] || pause "$delay"
  kill -s "$signal" "$pid"
  if [ $((RANDOM % 4)) -eq 0 ]; then
    pause 0.0$((RANDOM % 3))$((RANDOM % 10))
    kill -s "$signal" "$pid" 2>/dev/null
  fi
  for ((tick = 0; tick < 200; ++tick)); do
    ended "$pid" && break
    pause 0.01
  done
  problem=""
  if ! ended "$pid"; then
    problem="alive 2 s after SIG$signal"
    kill -s KILL "$pid"
  fi
  wait "$pid" 2>/dev/null
  status=$?
  [ $shape -eq 3 ] && exec 5>&-
  expected=$((128 + $(kill -l "$signal")))
  [ -n "$problem" ] || [ "$status" -eq "$expected" ] || problem="status $status after SIG$signal"
  if grep -qs Sanitizer stderr.txt; then problem="$problem; a sanitizer's report"; fi
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    failed_by_shape[$name]=$((${failed_by_shape[$name]:-0} + 1))
    echo "run $run, $name, signal after ${delay:-0} s: ${problem#; }"
  fi
done
for name in "${!failed_by_shape[@]}"; do echo "$name: ${failed_by_shape[$name]} failed"; done
echo "$runs runs, $failures failed"
[ "$failures" -eq 0 ]

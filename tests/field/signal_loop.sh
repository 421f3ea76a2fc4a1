#!/usr/bin/env bash
# Feeds a script through a FIFO cut at a random byte, then stops the run with a signal, many
# times over: no run may leave a file that the whole script would not write, and every page must
# be a prefix of its whole output that ends at a line's end. Usage:
# signal_loop.sh BINARY WORK_DIR [RUNS]
set -u
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
runs=${3:-200}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2

long=$(head -c 6000 /dev/zero | tr '\0' 'y')
{
  printf 'd1 index.htm\r\nd2 about.htm\r\nS <html><body>\r\ni menu.inc\r\n'
  for n in 1 2 3 4 5 6 7 8; do printf 'S1 index line %s\r\nS2 about line %s\r\n' $n $n; done
  printf 'S1 %s\r\nd3 notes.htm\r\nS3 notes\r\nS </body></html>\r\n' "$long"
} > script.txt
printf 'S <p>menu</p>\r\nS <p>more menu</p>\r\n' > menu.inc

# What the whole script writes, run from a regular file.
mkdir whole && cp script.txt menu.inc whole/ &&
  (cd whole && "$binary" script.txt >/dev/null) || { echo "the whole script fails"; exit 1; }
pages="index.htm about.htm notes.htm"
size=$(wc -c < script.txt)
failures=0
# A FIFO that never holds data: a read from it with a time-out is a sleep with no process started.
mkfifo pause.fifo
exec 4<>pause.fifo
kept=" script.txt menu.inc whole pause.fifo "

for ((run = 1; run <= runs; ++run)); do
  for file in *; do
    case $kept in *" $file "*) ;; *) rm -f "$file" ;; esac
  done
  mkfifo s.fifo
  cut=$((RANDOM % (size + 1)))
  signal=$([ $((RANDOM % 2)) -eq 0 ] && echo TERM || echo HUP)
  "$binary" s.fifo >/dev/null 2>&1 &
  pid=$!
  exec 3>s.fifo
  head -c "$cut" script.txt >&3
  read -r -t "0.0$((RANDOM % 3))$((RANDOM % 10))" -u 4
  kill -s "$signal" "$pid"
  wait "$pid"
  status=$?
  exec 3>&-
  problem=""
  case $status in 129 | 143) ;; *) problem="status $status" ;; esac
  for file in *; do
    case " $pages s.fifo$kept" in
      *" $file "*) ;;
      *) problem="$problem; a stray file $file" ;;
    esac
  done
  for page in $pages; do
    [ -f "$page" ] || continue
    bytes=$(wc -c < "$page")
    if ! cmp -s -n "$bytes" "$page" "whole/$page" || [ "$(wc -c < "whole/$page")" -lt "$bytes" ]; then
      problem="$problem; $page is no prefix of the whole page"
    elif [ "$bytes" -gt 0 ] && [ "$(tail -c 2 "$page" | od -An -c | tr -d ' ')" != '\r\n' ]; then
      problem="$problem; $page ends inside a line"
    fi
  done
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    echo "cut at byte $cut of $size, SIG$signal: ${problem#; }"
  fi
done
echo "$runs runs, $failures failed"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# Runs of one command that read what another writes, many times over on two threads: the pages
# must be those of some order of the runs one after another, or a run must be refused. A run that
# includes another's page reads it whole or the writer is refused (error 14); a page that is
# another run's script is refused whatever the timing; a reader that waits does not hold up a
# writer whose output passes its cap; two runs that each include the other's page end. Usage: many_runs_loop.sh BINARY WORK_DIR [RUNS]
set -u
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
runs=${3:-100}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2

lines=20000
# w.txt writes big.htm, whose lines are script lines again; r.txt includes it.
awk -v n=$lines 'BEGIN { printf "d1 big.htm\r\n"; for (i = 0; i < n; ++i) printf "S1 S1 line %d\r\n", i }' > w.txt
printf 'd1 r.htm\r\ni big.htm\r\n' > r.txt
awk -v n=$lines 'BEGIN { for (i = 0; i < n; ++i) printf "line %d\r\n", i; printf "</font>\r\n" }' > whole.htm
printf 'old\r\n</font>\r\n' > old.htm
# s6.txt names big3.txt, another run's script, as its page.
awk -v n=$lines 'BEGIN { printf "d1 big3.htm\r\n"; for (i = 0; i < n; ++i) printf "S1 x %d\r\n", i }' > big3.txt
printf 'd1 big3.txt\r\nS1 oops\r\n' > s6.txt
cp big3.txt big3.orig
# a.txt and b.txt each include the other's page.
for x in a b; do
  y=$([ $x = a ] && echo b || echo a)
  awk -v n=2000 -v x=$x -v y=$y 'BEGIN { printf "d1 %s.htm\r\n", x;
    for (i = 0; i < n; ++i) printf "S1 S1 %s %d\r\n", x, i; printf "i %s.htm\r\n", y }' > $x.txt
done

# r2.txt, first in the order, includes the page of w2.txt, whose output passes the cap of what a
# run gathers before its turn: the reader waits for w2.txt to end, and w2.txt must not wait for
# its turn meanwhile.
awk 'BEGIN { for (i = 0; i < 3000; ++i) printf "S1 filler %d\r\n", i; printf "i big2.htm\r\n" }' |
  { printf 'd1 r2.htm\r\n'; cat; } > r2.txt
awk 'BEGIN { printf "d1 big2.htm\r\n"; for (i = 0; i < 40000; ++i) printf "L1 no address\r\n" }' > w2.txt

failures=0
fail() {
  echo "run $run: $*"
  failures=$((failures + 1))
}

for ((run = 1; run <= runs; ++run)); do
  # The reader's include is the writer's page: whole, or the writer refused.
  printf 'S1 old\r\n' > big.htm
  rm -f r.htm
  if [ $((run % 2)) -eq 0 ]; then order="w.txt r.txt"; else order="r.txt w.txt"; fi
  out=$(timeout 20 "$binary" --jobs=2 $order 2>/dev/null)
  status=$?
  if cmp -s r.htm whole.htm; then
    [ $status -eq 0 ] || fail "$order: r.htm whole but status $status"
  elif cmp -s r.htm old.htm; then
    case $out in
      *"Output file would overwrite an input file!"*) ;;
      *) fail "$order: r.htm read the old page, and w.txt was not refused" ;;
    esac
  else
    fail "$order: r.htm is neither the whole page nor the old one ($(wc -l < r.htm) lines)"
  fi

  # Another run's script is never a page, whichever run comes first.
  cp big3.orig big3.txt
  if [ $((run % 2)) -eq 0 ]; then order="big3.txt s6.txt"; else order="s6.txt big3.txt"; fi
  out=$(timeout 20 "$binary" --jobs=2 $order 2>/dev/null)
  cmp -s big3.txt big3.orig || fail "$order: big3.txt was written"
  case $out in
    *"Output file would overwrite an input file!"*) ;;
    *) fail "$order: s6.txt was not refused" ;;
  esac

  # A reader that waits while the writer's output is past the cap.
  rm -f big2.htm r2.htm
  timeout 20 "$binary" --jobs=2 r2.txt w2.txt >/dev/null 2>&1
  [ $? -ne 124 ] || fail "r2.txt w2.txt: still going after 20 s"

  # Two runs that wait for each other's pages end.
  rm -f a.htm b.htm
  timeout 20 "$binary" --jobs=2 a.txt b.txt >/dev/null 2>&1
  [ $? -ne 124 ] || fail "a.txt b.txt: still going after 20 s"
done
echo "$failures failures in $runs runs"
[ $failures -eq 0 ]

#!/usr/bin/env bash
# Runs the real program with --watch (or --poll) on a small site in WORK_DIR and edits the site
# as people and tools do, each step waiting (with a time-out) for the line the loop prints: one
# script changed, an include file of two, an include file in a folder of its own, a save by
# rename, a burst (a tar archive unpacked over the site, as a checkout does), an error, an
# include file removed and brought back, an include file that becomes a link and a link pointed
# elsewhere, an include file that is a FIFO or a link to /dev/zero
# (refused, never waited on), and SIGINT: the loop ends with status 130. Nothing here measures
# time. With an EMULATOR (Wine, for the Windows program), whose lines end in CR LF, SIGINT comes
# before the FIFO: Windows has none.
# Usage: watch_test.sh BINARY WORK_DIR [--watch|--poll [EMULATOR]]
set -u
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
mode=${3:---watch}
emulator=${4:-}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2

pid=
finish() {
  [ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null
}
trap finish EXIT
fail() {
  echo "FAIL ($mode): $*"
  echo "--- standard output"
  cat out.log
  echo "--- standard error"
  cat err.log
  exit 1
}
crlf() { printf '%s\r\n' "$@"; }

# Standard output with LF line ends.
output() { tr -d '\r' <out.log; }
# Waits until standard output holds COUNT lines that match PATTERN (grep -E).
wait_lines() {
  local count=$1 pattern=$2
  for ((i = 0; i < 600; ++i)); do
    [ "$(output | grep -cE -- "$pattern")" -ge "$count" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for: $pattern"
    sleep 0.05
  done
  fail "no $count lines of: $pattern"
}
rebuilds() { output | grep -c '^Rebuilt '; }
# Before a change: the rebuilds so far.
seen=0
changing() { seen=$(rebuilds); }
# After a change: waits for the rebuild line after it and checks the scripts and the counts.
expect_rebuild() {
  local scripts=$1 counts=$2 n=$((seen + 1))
  wait_lines "$n" '^Rebuilt '
  line=$(output | grep '^Rebuilt ' | sed -n "${n}p")
  case $line in
    "Rebuilt $scripts in "*" ms: $counts") ;;
    *) fail "rebuild $n: expected \"Rebuilt $scripts in ... ms: $counts\", got \"$line\"" ;;
  esac
}
stamp() { stat -c %Y.%y "$@"; }

mkdir parts
crlf 'd0 a.htm' 'S a' 'i menu.inc' >a.txt
crlf 'd0 b.htm' 'S b' 'i menu.inc' 'i b.inc' >b.txt
crlf 'd0 c.htm' 'S c' 'i parts/foot.inc' >c.txt
crlf 'S menu' >menu.inc
crlf 'S bee' >b.inc
crlf 'S foot' >parts/foot.inc

# A job of a script ignores SIGINT; the program is to see it as it would from a terminal.
# shellcheck disable=SC2086 # no emulator is no word
env --default-signal=INT $emulator "$binary" "$mode" a.txt b.txt c.txt >out.log 2>err.log &
pid=$!
wait_lines 1 '^Watching 6 files for changes'
case $mode in
  --poll) output | grep -q '^Watching 6 files for changes, polling every 300 ms; Ctrl-C ends\.$' ;;
  *) output | grep -q '^Watching 6 files for changes; Ctrl-C ends\.$' ;;
esac || fail "the watching line"
for page in a b c; do
  [ -s $page.htm ] || fail "the first build wrote no $page.htm"
done

# One script: only its page is written again.
before=$(stamp b.htm c.htm)
changing
crlf 'd0 a.htm' 'S a changed' 'i menu.inc' >a.txt
expect_rebuild a.txt "0 errors, 0 warnings"
grep -q 'a changed' a.htm || fail "a.htm was not rebuilt"
[ "$(stamp b.htm c.htm)" = "$before" ] || fail "b.htm or c.htm was written again"

# An include file that two scripts read.
changing
crlf 'S menu changed' >menu.inc
expect_rebuild "a.txt and b.txt" "0 errors, 0 warnings"
cat a.htm b.htm | grep -c 'menu changed' | grep -qx 2 || fail "the menu is not in both"

# An include file in another folder.
changing
crlf 'S foot changed' >parts/foot.inc
expect_rebuild c.txt "0 errors, 0 warnings"
grep -q 'foot changed' c.htm || fail "c.htm misses the new foot"

# A save by rename, as editors save: a new file written beside the old one, renamed over it.
crlf 'd0 c.htm' 'S c renamed' 'i parts/foot.inc' >c.txt.new
changing
mv c.txt.new c.txt
expect_rebuild c.txt "0 errors, 0 warnings"
grep -q 'c renamed' c.htm || fail "c.htm misses the renamed save"

# A burst: every input replaced at once (each file removed and made anew, as tar and git do).
mkdir burst
crlf 'd0 a.htm' 'S a burst' 'i menu.inc' >burst/a.txt
crlf 'd0 b.htm' 'S b burst' 'i menu.inc' 'i b.inc' >burst/b.txt
crlf 'd0 c.htm' 'S c burst' 'i parts/foot.inc' >burst/c.txt
crlf 'S menu burst' >burst/menu.inc
crlf 'S bee burst' >burst/b.inc
(cd burst && tar -cf ../burst.tar a.txt b.txt c.txt menu.inc b.inc)
changing
tar -xf burst.tar
expect_rebuild "a.txt, b.txt and c.txt" "0 errors, 0 warnings"
for page in a b c; do
  grep -q "$page burst" $page.htm || fail "$page.htm misses the burst"
done
burst=$seen

# An error and a warning, with their lines on standard error in the FILE:LINE: form. Every line
# of the burst is before this rebuild's: the burst was one rebuild.
changing
crlf 'd0 c.htm' 'L text' 'X' >c.txt
expect_rebuild c.txt "1 error, 1 warning"
[ "$(rebuilds)" = $((burst + 2)) ] || fail "the burst was more than one rebuild"
grep -qF 'c.txt:2: error: Address (H,F,M) is missing, but link text (L) found!' err.log ||
  fail "no error line"
grep -qF "c.txt:3: warning: unknown command 'X'" err.log || fail "no warning line"

# An include file removed: said once, nothing rebuilt; brought back: its scripts are rebuilt.
changing
rm menu.inc
wait_lines 1 '^menu\.inc is gone; a\.txt and b\.txt are rebuilt when it comes back$'
crlf 'S menu back' >menu.inc
expect_rebuild "a.txt and b.txt" "0 errors, 0 warnings"
[ "$(rebuilds)" = $((seen + 1)) ] || fail "a script was rebuilt while menu.inc was gone"
grep -q 'menu back' a.htm || fail "a.htm misses the menu brought back"

# Ctrl-C.
interrupted() {
  wait "$pid"
  status=$?
  pid=
  [ "$status" = 130 ] || fail "status $status after SIGINT, not 130"
  [ "$(output | tail -n 1)" = "Run interrupted by SIGINT (signal 2)." ] ||
    fail "no interruption line"
}
if [ -n "$emulator" ]; then
  kill -INT "$pid"
  interrupted
  echo "ok ($mode, $emulator)"
  exit 0
fi

# An include file that becomes a link later, and a link pointed elsewhere: saves to the file it
# leads to are seen.
mkdir linked
crlf 'S linked one' >linked/one.inc
crlf 'S linked two' >linked/two.inc
changing
ln -sfn linked/one.inc menu.inc
expect_rebuild "a.txt and b.txt" "0 errors, 0 warnings"
changing
crlf 'S linked one saved' >linked/one.inc
expect_rebuild "a.txt and b.txt" "0 errors, 0 warnings"
grep -q 'linked one saved' a.htm || fail "a.htm misses the save to the file the link leads to"
changing
ln -sfn linked/two.inc menu.inc
expect_rebuild "a.txt and b.txt" "0 errors, 0 warnings"
changing
crlf 'S linked two saved' >linked/two.inc
expect_rebuild "a.txt and b.txt" "0 errors, 0 warnings"
grep -q 'linked two saved' a.htm || fail "a.htm misses the save to the link's new target"

# An include file that is no regular file, a FIFO or a link to /dev/zero, is refused: the loop
# never waits on it, and reads the file again once it is a regular file.
changing
mkfifo b.fifo
mv b.fifo b.inc
expect_rebuild b.txt "1 error, 0 warnings"
grep -qF 'b.txt:4: error: Run-time error 22: Invalid argument (opening b.inc, line 4 of b.txt: it is no regular file, and --watch reads no other)' err.log ||
  fail "no error line for the FIFO"
changing
ln -sf /dev/zero b.inc
expect_rebuild b.txt "1 error, 0 warnings"
changing
rm b.inc
crlf 'S bee regular' >b.inc
expect_rebuild b.txt "0 errors, 0 warnings"
grep -q 'bee regular' b.htm || fail "b.htm misses the include file made regular again"
kill -INT "$pid"
interrupted
echo "ok ($mode)"

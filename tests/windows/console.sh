#!/bin/sh
# Runs the Windows program on a console: under Wine, a terminal on standard output gives the
# program one (script(1) makes the terminal). Page names in UTF-8 and in the ANSI code page
# (Windows-1252 under Wine) show as the letters they are; colour comes with the console, and
# NO_COLOR takes it away.
# Usage: console.sh SKARVEL WINDOWS_TESTS WORK_DIR WINE
set -eu
skarvel=$1 tests=$2 work=$3 wine=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"
printf 'd1 caf\303\251.htm\r\nd2 na\357ve \200.htm\r\nS x\r\n' >s.txt
on_console() {
  # Wine reads the terminal's characters in the locale's character set.
  LC_ALL=C.UTF-8 script -qec "'$wine' '$skarvel' s.txt" "$1" </dev/null >/dev/null ||
    fail "the run on a console failed: $(cat "$1")"
}

on_console colour.log
grep -q "Creating HTML file: café.htm" colour.log || fail "the UTF-8 name is not shown as written"
grep -q "Creating HTML file: naïve €.htm" colour.log ||
  fail "the Windows-1252 name is not shown as its letters"
esc=$(printf '\033')
grep -q "${esc}\[93mCreating HTML file" colour.log || fail "no colour on a console"
[ -f café.htm ] && [ -f "naïve €.htm" ] || fail "the pages are not there: $(ls)"

NO_COLOR=1 on_console plain.log
grep -q "Successfully created" plain.log || fail "the run without colour did not end"
! grep -q "${esc}\[9[0-7]m" plain.log || fail "colour on a console despite NO_COLOR"
# The console's own tests of the Windows platform, which pass over them elsewhere.
LC_ALL=C.UTF-8 script -qec \
  "'$wine' '$tests' --gtest_filter='OnAConsole.*' --gtest_output=xml:tests.xml" tests.log \
  </dev/null >/dev/null || fail "the console's tests failed: $(cat tests.log)"
grep -q 'tests="2" failures="0"' tests.xml && ! grep -q '<skipped' tests.xml ||
  fail "the console's tests did not all run: $(cat tests.xml)"
echo "console: names and colours as expected"

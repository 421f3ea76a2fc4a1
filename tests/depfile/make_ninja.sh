#!/bin/sh
# Builds a site whose page and include names hold blanks, $, #, :, backslashes and bytes above
# 0x7F with --depfile, and lets TOOL (make, or ninja with deps = gcc) read the dependency file as
# in a real build: right after the build nothing is out of date, touching any include file makes
# the pages out of date, and a deleted include file does not stop the build. ninja also lists
# the dependencies it took, which must be the names themselves. Exits 77 without TOOL.
# Usage: make_ninja.sh make|ninja SKARVEL WORK_DIR
set -eu
tool=$1 work=$3
case $2 in /*) SKARVEL=$2 ;; *) SKARVEL=$(pwd)/$2 ;; esac
export SKARVEL
command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed: skipped"; exit 77; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail() { echo "FAIL ($tool): $*" >&2; [ ! -f log ] || cat log >&2; exit 1; }
export NO_COLOR=1

# The include files, one a line, as the script names them: two blanks in a row and a leading
# blank too.
cafe=$(printf 'caf\303\251')
printf '%s\n' 'menu.inc' 'head $x.inc' 'part #1.inc' 'c:d.inc' 'sp  in.inc' ' lead.inc' \
  'dir\x.inc' 'a\ b.inc' >includes
{
  printf '%s\n' 'd0 index.htm' 'd1 my page.htm' 'd2 cost$1.htm' 'd3 a#b.htm' 'd4 c:d.htm' \
    "d5 $cafe (old).htm" 'S <p>'
  sed 's/^/i /' includes
  printf '%s\n' 'S </p>'
} >site.txt
while IFS= read -r name; do printf 'S %s\n' "$name" >"$name"; done <includes
pages="index.htm|my page.htm|cost\$1.htm|a#b.htm|c:d.htm|$cafe (old).htm"

for_each() { # runs "$1 NAME" for each name of the list $2, separated by |
  (IFS='|'; for name in $2; do "$1" "$name"; done)
}
inputs_old() { touch -d 2000-01-01 site.txt; while IFS= read -r n; do touch -d 2000-01-01 "$n"; done <includes; }
page_2001() { touch -d 2001-01-01 "$1"; }
pages_2001() { for_each page_2001 "$pages"; }
runs() { grep -c 'Found input file' log || true; }

case $tool in
make)
  # The goals in make's own spelling, as a user writes them; the rest comes from site.d.
  cat >Makefile <<EOF
pages := index.htm my\\ page.htm cost\$\$1.htm a\\#b.htm c\\:d.htm $cafe\\ (old).htm
all: \$(pages)
\$(pages) &: site.txt
	"\$\$SKARVEL" --depfile=site.d site.txt >>log
-include site.d
EOF
  up_to_date() { make -q; }
  build() { make >make.out 2>&1 || { cat make.out >&2; fail "make failed"; }; }
  ;;
ninja)
  cat >build.ninja <<EOF
rule skarvel
  command = "\$\$SKARVEL" --depfile=site.d site.txt >>log
  depfile = site.d
  deps = gcc
build index.htm my\$ page.htm cost\$\$1.htm a#b.htm c\$:d.htm $cafe\$ (old).htm: skarvel site.txt
EOF
  up_to_date() { ninja -n | grep -q 'no work to do'; }
  build() { ninja >make.out 2>&1 || { cat make.out >&2; fail "ninja failed"; }; }
  ;;
*)
  echo "usage: make_ninja.sh make|ninja SKARVEL WORK_DIR" >&2
  exit 2
  ;;
esac

inputs_old
build
[ "$(runs)" -eq 1 ] || fail "not one run for the first build"
up_to_date || fail "out of date right after the build: a name was read wrongly"
if [ "$tool" = ninja ]; then
  # What ninja took from the dependency file: the script and the include files, as named.
  ninja -t deps index.htm | sed -n 's/^    //p' >deps.taken
  { echo site.txt; cat includes; } >deps.expected
  cmp -s deps.taken deps.expected || { diff deps.expected deps.taken >&2; fail "ninja took other names"; }
fi

# Each include file, when newer than the pages, makes them out of date.
while IFS= read -r name; do
  inputs_old
  pages_2001
  up_to_date || fail "out of date before $name changed"
  touch -d 2002-01-01 "$name"
  ! up_to_date || fail "not out of date after '$name' changed"
done <includes
build
[ "$(runs)" -eq 2 ] || fail "not one more run after an include file changed"
up_to_date || fail "out of date after the rebuild"

# A deleted include file is no rule missing: the build runs, and Skarvel reports the file.
rm 'head $x.inc'
build
[ "$(runs)" -eq 3 ] || fail "no run after an include file was deleted"
grep -q 'Include file not found' log || fail "the missing include file was not reported"
! grep -q 'No rule\|missing and no known rule' make.out || fail "a deleted include file stopped $tool"
echo "dependency file read by $tool: ok"

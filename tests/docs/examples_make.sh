#!/bin/sh
# Runs examples/Makefile on a copy of the examples: one Skarvel run per site, nothing run again
# when nothing changed, only the site whose include file changed built again, a deleted include
# file reported by Skarvel rather than by make, a failed build when a script has errors, and a
# site whose pages go into folders that do not exist yet.
# Usage: examples_make.sh SKARVEL SOURCE_DIR WORK_DIR
set -eu
skarvel=$1 source=$2 work=$3

rm -rf "$work"
mkdir -p "$work"
cp -R "$source/examples" "$work/"
cd "$work/examples"
rm -f site/*.htm garden/*.htm site/*.d garden/*.d
site_pages="site/index.htm site/about.htm site/links.htm"
garden_pages="garden/index.htm garden/events.htm"
fail() { echo "FAIL: $*" >&2; exit 1; }
runs() { grep -c 'Found input file' log || true; }

touch -d 2000-01-01 site/* garden/*
make -j4 SKARVEL="$skarvel" >log 2>&1 || { cat log; fail "first build"; }
for page in $site_pages $garden_pages; do
  [ -s "$page" ] || fail "$page not built"
done
[ "$(runs)" -eq 2 ] || { cat log; fail "not one run per site"; }
grep -qx 'index.htm about.htm links.htm: site.txt menu.inc' site/site.d ||
  fail "site.d does not name the site's include file"

# Nothing changed: nothing runs.
make -j4 SKARVEL="$skarvel" >log 2>&1 || { cat log; fail "second build"; }
[ "$(runs)" -eq 0 ] || { cat log; fail "a site was built again though nothing changed"; }

# Only the site whose include file changed is built again.
touch -d 2001-01-01 $site_pages $garden_pages
touch -d 2002-01-01 site/menu.inc
make -j4 SKARVEL="$skarvel" >log 2>&1 || { cat log; fail "build after an include file changed"; }
grep -q 'Found input file: site.txt' log || fail "site not rebuilt after its include changed"
! grep -q 'garden.txt' log || fail "garden rebuilt though nothing of it changed"
make -q SKARVEL="$skarvel" || fail "not up to date after the build"

# A deleted include file stops no make: Skarvel runs, reports it, and with --strict the build
# fails and leaves no pages that look up to date.
rm site/menu.inc
if make SKARVEL="$skarvel" >log 2>&1; then cat log; fail "a missing include file did not fail make"; fi
! grep -q 'No rule to make target' log || { cat log; fail "make stopped at the deleted include"; }
grep -q 'ERROR! Line [0-9]*: Include file not found!' log || { cat log; fail "not reported"; }
for page in $site_pages; do
  [ ! -e "$page" ] || fail "$page kept after a failed build"
done

# A script with errors fails the build and leaves no pages that look up to date.
cp "$source/examples/site/menu.inc" site/
make SKARVEL="$skarvel" >log 2>&1 || { cat log; fail "build after the include file came back"; }
printf 'S7 stray\r\n' >>garden/garden.txt
if make SKARVEL="$skarvel" >log 2>&1; then cat log; fail "errors in a script did not fail make"; fi
for page in $garden_pages; do
  [ ! -e "$page" ] || fail "$page kept after a failed build"
done

# A site whose pages go into folders that are not there yet: the shared rules make them before
# Skarvel runs, on the first make, even with the other sites built side by side.
mkdir nested
printf 'script := nested.txt\npages := html/index.htm html/parts/notes.htm\ninclude ../skarvel.mk\n' \
  >nested/Makefile
printf 'd0 html/index.htm\nd1 html/parts/notes.htm\ni head.inc\nS0 <p>Home</p>\nS1 <p>Notes</p>\n' \
  >nested/nested.txt
printf 'S <html><body>\n' >nested/head.inc
nested_pages="nested/html/index.htm nested/html/parts/notes.htm"
cp "$source/examples/garden/garden.txt" garden/
make -j4 sites="nested site garden" SKARVEL="$skarvel" >log 2>&1 ||
  { cat log; fail "build of pages in folders that did not exist"; }
for page in $nested_pages; do
  grep -q '<html><body>' "$page" || fail "$page not built"
done
grep -q 'Found input file: nested.txt' log || { cat log; fail "nested site not built"; }
grep -qx 'html/index.htm html/parts/notes.htm: nested.txt head.inc' nested/nested.d ||
  fail "nested.d does not name the pages in their folders"

# The folders are order-only: a folder newer than its pages, as when a file is added to it,
# does not build them again.
touch -d 2000-01-01 nested/nested.txt nested/head.inc nested/Makefile
touch -d 2001-01-01 $nested_pages nested/nested.d
touch -d 2002-01-01 nested/html nested/html/parts
make -q -C nested SKARVEL="$skarvel" || fail "a folder newer than its pages built them again"

# A removed folder is made again, and its pages with it.
rm -r nested/html
make -C nested SKARVEL="$skarvel" >log 2>&1 || { cat log; fail "build after the folder was removed"; }
for page in $nested_pages; do
  [ -s "$page" ] || fail "$page not built again"
done
echo "examples Makefile: ok"

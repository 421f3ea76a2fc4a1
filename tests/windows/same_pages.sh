#!/bin/sh
# Builds the example sites and the manual with the POSIX program and with the Windows program
# under Wine, and compares every page they write byte for byte, and their console reports (the
# Windows one ends its lines with CR LF).
# Usage: same_pages.sh POSIX_SKARVEL WINDOWS_SKARVEL SOURCE_DIR WORK_DIR WINE
set -eu
posix=$1 windows=$2 source=$3 work=$4 wine=$5

fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
for side in posix windows; do
  mkdir -p "$work/$side"
  cp -R "$source/examples" "$source/docs/manual" "$work/$side/"
  rm -f "$work/$side"/examples/*/*.htm
done

for run in examples/site:site.txt examples/garden:garden.txt manual:manual.txt; do
  folder=${run%%:*} script=${run#*:}
  log=$(echo "$folder" | tr / _).log
  (cd "$work/posix/$folder" && NO_COLOR=1 "$posix" "$script") >"$work/posix/$log" ||
    fail "the POSIX program failed on $folder/$script"
  (cd "$work/windows/$folder" && NO_COLOR=1 "$wine" "$windows" "$script") >"$work/windows/$log" ||
    fail "the Windows program failed on $folder/$script"
  grep -q 'Successfully created' "$work/posix/$log" || fail "$folder/$script built no pages"
  sed 's/$/\r/' "$work/posix/$log" | cmp -s - "$work/windows/$log" ||
    fail "the console reports of $folder/$script differ beyond their line ends"
done

(cd "$work/posix" && find . -iname '*.htm' | sort) >"$work/posix.pages"
(cd "$work/windows" && find . -iname '*.htm' | sort) >"$work/windows.pages"
cmp -s "$work/posix.pages" "$work/windows.pages" ||
  fail "the two wrote different pages: $(diff "$work/posix.pages" "$work/windows.pages")"
count=0
while read -r page; do
  cmp "$work/posix/$page" "$work/windows/$page" || fail "$page differs"
  count=$((count + 1))
done <"$work/posix.pages"
[ "$count" -ge 6 ] || fail "only $count pages built"
cmp -s "$work/windows/README.HTM" "$source/docs/README.HTM" ||
  fail "the Windows program's manual differs from docs/README.HTM"
echo "$count pages byte for byte the same"

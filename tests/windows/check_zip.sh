#!/bin/sh
# Builds the Windows zip with CPack and checks what it holds: the program, with no DLL beside it
# but Windows' own, the manual, the quick reference, the licence and the example sites, every
# text file with CR LF line ends only.
# Usage: check_zip.sh BUILD_DIR WORK_DIR OBJDUMP
set -eu
build=$1 work=$2 objdump=$3

fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/unpacked"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G ZIP >cpack.log 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
set -- "$work"/*.zip
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one zip, got $*"
(cd "$work/unpacked" && cmake -E tar xf "$1")
cd "$work/unpacked"/skarvel-*

expected='LICENSE.txt
README.HTM
examples/garden/garden.txt
examples/garden/head.inc
examples/site/menu.inc
examples/site/site.txt
readme.txt
skarvel.exe'
held=$(find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$held" = "$expected" ] || fail "the zip holds:
$held"

cr=$(printf '\r')
for text in $(echo "$expected" | grep -v '\.exe$'); do
  lines=$(wc -l <"$text")
  [ "$lines" -gt 0 ] && [ "$(grep -c "$cr\$" "$text")" -eq "$lines" ] ||
    fail "$text has line ends other than CR LF"
  [ "$(tail -c 1 "$text")" = "" ] || fail "$text does not end with a line end"
done

# The C, C++ and thread runtimes are linked in: only Windows' own libraries are named (the
# sockets' for the server of --serve among them).
dlls=$("$objdump" -p skarvel.exe | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || fail "no imports read from skarvel.exe"
for dll in $dlls; do
  case $(echo "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll | ws2_32.dll | mswsock.dll) ;;
    *) fail "skarvel.exe needs $dll" ;;
  esac
done
echo "zip: $(echo "$expected" | wc -l) files; skarvel.exe imports $(echo $dlls)"

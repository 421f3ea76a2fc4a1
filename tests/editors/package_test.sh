#!/bin/sh
# Unpacks the Debian package into a scratch root and has the system's Vim, with the root's
# vimfiles in place of /usr/share/vim/vimfiles on its runtime path, take the package's example
# scripts as page scripts and highlight them with the package's files (package_test.vim); and
# checks that the TextMate folder the package ships is contrib/textmate's. Run by scripts/package.
# Usage: package_test.sh DEB SOURCE_DIR WORK_DIR
set -eu
deb=$1 source=$2 work=$3

fail() { echo "FAIL: $*" >&2; exit 1; }
vim --version | grep -q '+syntax' || fail "this vim has no syntax highlighting (apt-get install vim)"

rm -rf "$work"
mkdir -p "$work/home"
work=$(cd "$work" && pwd)
dpkg-deb -x "$deb" "$work/root"

# HOME is empty, so that no ~/.vim of the user's has a say.
result=$work/failures
HOME=$work/home SKARVEL_PACKAGE_ROOT=$work/root SKARVEL_RESULT=$result \
  vim -N -u NONE -i NONE -es -S "$source/tests/editors/package_test.vim" </dev/null || true
[ -f "$result" ] || fail "package_test.vim did not finish"
if [ -s "$result" ]; then
  cat "$result" >&2
  fail "the package's Vim files"
fi

shipped=$work/root/usr/share/skarvel/textmate
for file in package.json language-configuration.json skarvel.tmLanguage.json Skarvel.tmLanguage; do
  cmp "$source/contrib/textmate/$file" "$shipped/$file" || fail "$shipped/$file is not contrib's"
done
echo "package: Vim detects and highlights page scripts with its files; TextMate grammar in place"

#!/bin/sh
# Runs vim_test.vim in a Vim without user settings. Skips (status 77) where no Vim with syntax
# highlighting and its runtime files is installed, unless SKARVEL_EDITOR_TESTS=required.
# Usage: vim_test.sh SOURCE_DIR SKARVEL WORK_DIR
set -eu
root=$1 skarvel=$2 work=$3

. "$root/tests/editors/skip.sh"

command -v vim >/dev/null 2>&1 || skip "vim is not installed (apt-get install vim)"
if ! vim --version | grep -q '+syntax' ||
  ! vim -N -u NONE -i NONE -es -c 'if empty(globpath(&rtp, "syntax/html.vim")) | cquit | endif' \
    -c 'qall!' </dev/null; then
  skip "this vim has no syntax highlighting or no runtime files (apt-get install vim)"
fi

rm -rf "$work"
mkdir -p "$work"
# The converter's own output, and the same without its page definition, which leaves the header
# alone to tell that it is a script.
printf '<p>\n' >"$work/page.htm"
(cd "$work" && "$skarvel" page.htm /c >/dev/null)
grep -v '^d1 ' "$work/page.txt" >"$work/no-definition.txt"

result=$work/failures
SKARVEL_ROOT=$root SKARVEL_WORK=$work SKARVEL_RESULT=$result \
  vim -N -u NONE -i NONE -es -S "$root/tests/editors/vim_test.vim" </dev/null || true
if [ ! -f "$result" ]; then
  echo "vim_test.vim did not finish"
  exit 1
fi
if [ -s "$result" ]; then
  cat "$result"
  exit 1
fi
echo "vim: filetypes and syntax groups as expected"

#!/bin/sh
# Runs Skarvel with --error-format=gnu through Vim's :make, with Vim's own 'errorformat', and
# checks the quickfix list: one entry for each error and warning in the script and in its include
# file, each with its file and line, and none for the console's other lines. Skips (status 77) where no Vim
# is installed, unless SKARVEL_EDITOR_TESTS=required.
# Usage: quickfix_test.sh SOURCE_DIR SKARVEL WORK_DIR
set -eu
root=$1 work=$3
case $2 in /*) skarvel=$2 ;; *) skarvel=$(pwd)/$2 ;; esac

. "$root/tests/editors/skip.sh"

command -v vim >/dev/null 2>&1 || skip "vim is not installed (apt-get install vim)"

rm -rf "$work"
mkdir -p "$work"
cd "$work"
printf 'd1 a.htm\r\nS5 x\r\ni menu.inc\r\ni none.inc\r\nx\r\n' >site.txt
printf 'S1 menu\r\nL1 no address\r\n' >menu.inc
cat >quickfix.vim <<'VIM'
let &makeprg = shellescape($SKARVEL) . ' --error-format=gnu site.txt'
silent make!
let s:entries = []
for s:entry in getqflist()
  if s:entry.valid
    call add(s:entries, bufname(s:entry.bufnr) . ':' . s:entry.lnum . ':' . s:entry.text)
  endif
endfor
call writefile(s:entries, 'quickfix.out')
qall!
VIM
SKARVEL=$skarvel NO_COLOR=1 vim -N -u NONE -i NONE -es -S quickfix.vim </dev/null >/dev/null 2>&1 ||
  true
cat >quickfix.expected <<'EOF2'
site.txt:2: error: Invalid output file number! You need determine it previously!
menu.inc:2: error: Address (H,F,M) is missing, but link text (L) found!
site.txt:4: error: Include file not found: none.inc
site.txt:5: warning: unknown command 'x': the line writes nothing (start a comment with ;)
EOF2
[ -f quickfix.out ] || { echo "Vim did not write its quickfix list"; exit 1; }
if ! cmp -s quickfix.expected quickfix.out; then
  echo "Vim's quickfix list differs (expected, then taken):"
  cat quickfix.expected quickfix.out
  exit 1
fi
echo "vim: the quickfix list names each error's file and line"

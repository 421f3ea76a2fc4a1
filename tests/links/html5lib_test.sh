#!/bin/sh
# Runs html5lib_compare.py with the first python3 on the PATH that has html5lib (a python3 of
# its own, such as a virtual environment's, may come first without it). Skips (status 77) where
# there is none, unless SKARVEL_HTML5LIB_TESTS=required.
# Usage: html5lib_test.sh HTML_SCAN_DUMP CORPUS_FOLDER WORK_DIR
set -eu
dump=$1 corpus=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)

python=
old_ifs=$IFS
IFS=:
for dir in $PATH; do
  if [ -x "${dir:-.}/python3" ] && "${dir:-.}/python3" -c 'import html5lib' 2>/dev/null; then
    python=${dir:-.}/python3
    break
  fi
done
IFS=$old_ifs
if [ -z "$python" ]; then
  if [ "${SKARVEL_HTML5LIB_TESTS:-}" = required ]; then
    echo "FAILED: no python3 with html5lib (apt-get install python3-html5lib)"
    exit 1
  fi
  echo "SKIPPED: no python3 with html5lib (apt-get install python3-html5lib)"
  exit 77
fi

rm -rf "$work"
exec "$python" "$here/html5lib_compare.py" "$dump" "$work" --corpus "$corpus" --generated 400 \
  --tree-generated 400 \
  "$here"/fixtures/* "$here"/fuzzed/*

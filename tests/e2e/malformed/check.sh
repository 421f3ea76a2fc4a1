#!/bin/sh
# Runs the end-to-end runner on case files that break its rules: each must be refused with its
# file and line and exit status 2, before any case runs.
# Usage: check.sh RUNNER BINARY
set -u
runner=$1
binary=$2
dir=$(dirname "$0")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failed=0
while IFS='|' read -r file line message; do
  err=$("$runner" "$binary" "$dir/$file" 2>&1 >"$out")
  status=$?
  expected="case file error: $dir/$file:$line: $message"
  if [ "$status" -ne 2 ] || [ "$err" != "$expected" ] || [ -s "$out" ]; then
    printf '%s: exit status %s (2 expected)\n  said:     %s\n  expected: %s\n' \
      "$file" "$status" "$err" "$expected"
    cat "$out"
    failed=1
  fi
done <<'TABLE'
no_status.case|6|the case has no --- status
unknown_section.case|3|unknown section output
bad_status.case|3|bad status x
limit_number.case|3|bad limit abc
no_value.case|3|folder: takes one word
link_one_word.case|2|link: takes two words
hardlink_no_file.case|1|cannot make hard link b.htm: No such file or directory
env_no_equals.case|2|env: takes NAME=VALUE
lone_backslash.case|5|lone backslash
short_hex.case|4|short \x
bad_hex.case|4|bad \x g1
outside_folder.case|3|the name ../s.txt leaves the case's folder
clash.case|1|cannot make file s.txt
needs_not_posix.case|2|needs: takes posix WHAT
says_without_args.case|2|says: comes after an args: line
TABLE
exit $failed

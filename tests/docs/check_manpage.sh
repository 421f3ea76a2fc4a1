#!/bin/sh
# Formats a man page at 80 columns and fails on any warning that man or groff prints.
# Usage: check_manpage.sh PAGE
set -eu
warnings=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  exit 1
fi

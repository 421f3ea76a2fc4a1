#!/bin/sh
# Runs live_reload_test.js with the npm modules of this folder and the system's Chromium. Skips
# (status 77) where Chromium, node or the modules are missing, unless SKARVEL_BROWSER_TESTS=required.
# Usage: live_reload_test.sh SOURCE_DIR SKARVEL WORK_DIR
set -eu
root=$1 skarvel=$2 work=$3
here=$root/tests/browser

skip() {
  if [ "${SKARVEL_BROWSER_TESTS:-}" = required ]; then
    echo "FAILED: $1"
    exit 1
  fi
  echo "SKIPPED: $1"
  exit 77
}

chromium=$(command -v chromium || command -v chromium-browser || true)
[ -n "$chromium" ] || skip "Chromium is not installed (apt-get install chromium)"
command -v node >/dev/null 2>&1 || skip "node is not installed (apt-get install nodejs npm)"
(cd "$here" && node -e "require.resolve('puppeteer-core')" 2>/dev/null) ||
  skip "the npm module puppeteer-core is missing (cd tests/browser && npm ci)"

node "$here/live_reload_test.js" "$skarvel" "$work" "$chromium"

#!/bin/sh
# Runs textmate_test.js with the npm modules of this folder. Skips (status 77) where node or the
# modules are missing, unless SKARVEL_EDITOR_TESTS=required.
# Usage: textmate_test.sh SOURCE_DIR SKARVEL WORK_DIR
set -eu
root=$1 skarvel=$2 work=$3
here=$root/tests/editors

. "$root/tests/editors/skip.sh"

command -v node >/dev/null 2>&1 || skip "node is not installed (apt-get install nodejs npm)"
for module in vscode-textmate vscode-oniguruma tm-grammars/grammars/html.json; do
  (cd "$here" && node -e "require.resolve('$module')" 2>/dev/null) ||
    skip "the npm module $module is missing (cd tests/editors && npm ci)"
done

rm -rf "$work"
mkdir -p "$work"
printf '<p>\n' >"$work/page.htm"
(cd "$work" && "$skarvel" page.htm /c >/dev/null)

node "$here/textmate_test.js" "$root" "$work/page.txt"

# Sourced by the editor tests: skip() ends a test that cannot run here with status 77 (CTest's
# skip), or fails it where SKARVEL_EDITOR_TESTS=required says the tools must be there.
skip() {
  if [ "${SKARVEL_EDITOR_TESTS:-}" = required ]; then
    echo "FAILED: $1"
    exit 1
  fi
  echo "SKIPPED: $1"
  exit 77
}

#!/bin/sh
# Starts Wine's server for the test run, kept running between the tests, or stops it.
# The first start makes the Wine prefix (WINEPREFIX), which takes some half a minute.
# Usage: wine_server.sh start|stop WINE WINESERVER
set -eu
what=$1 wine=$2 wineserver=$3
case $what in
  start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "making the Wine prefix $WINEPREFIX"
      "$wine" wineboot --init </dev/null >/dev/null 2>&1
    fi
    # A server left by the prefix's making or by an earlier run gives way to a persistent one,
    # which ends by itself five minutes after its last program, should the stop never come.
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    "$wineserver" -p300 </dev/null >/dev/null 2>&1
    # The first program starts Wine's own background programs, which stay as long as the server
    # and would hold on to the output of whichever test came first; this one has none.
    "$wine" wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    ;;
esac

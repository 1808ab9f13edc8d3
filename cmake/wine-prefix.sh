#!/bin/sh
# Makes the wine prefix that the Windows tests run in, once per build tree. WINEPREFIX and the
# rest of wine's environment come from the test that runs this. No display and no standard
# input are needed: wineboot would otherwise offer dialogs (mono, gecko) that nobody answers.
set -eu
: "${WINEPREFIX:?}"
ready="$WINEPREFIX/.ostrandel-ready"
[ -f "$ready" ] && exit 0

# A prefix left half-made by an interrupted run is made anew.
rm -rf "$WINEPREFIX"
mkdir -p "$(dirname "$WINEPREFIX")"
unset DISPLAY WAYLAND_DISPLAY
wineboot -i </dev/null
# wineboot returns before the server has written the registry out.
wineserver -w
[ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot made no registry in $WINEPREFIX" >&2; exit 1; }
touch "$ready"

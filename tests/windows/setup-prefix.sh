#!/usr/bin/env bash
# Makes the Wine prefix the tests run in, once: initialised headless, with the
# null graphics driver selected. Safe to run again; a finished prefix is kept.
#   usage: setup-prefix.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh" "$1"
stamp="$WINEPREFIX/.trawlex-ready"
[ -f "$stamp" ] && exit 0
# Serialise concurrent first runs on one prefix.
exec 9>"$trawlex_win_build/wineprefix.lock"
flock 9
[ -f "$stamp" ] && exit 0
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w
wineserver -k || true
touch "$stamp"

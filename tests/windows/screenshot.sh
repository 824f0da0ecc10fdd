#!/usr/bin/env bash
# Takes a picture of the open settings dialog under Wine on a virtual X server
# and writes it as a PNG. Needs the packages of install-windows-deps.sh --screenshot.
#   usage: screenshot.sh WINDOWS_BIN WINDOWS_BUILD OUTPUT.png
set -euo pipefail
windows_bin=$(cd "$1" && pwd) windows_build=$(cd "$2" && pwd) output=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh" "$windows_build"
# A prefix of its own: the test prefix has no graphics driver.
export WINEPREFIX="$windows_build/wineprefix-x11"
display=:97
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
if [ ! -d "$WINEPREFIX" ]; then
  wineboot -i >/dev/null 2>&1
  # No window manager runs here: Wine draws the caption and frame itself.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver -w
fi
printf 'open\nwait 4000\nclose\n' >"$windows_build/screenshot-script.txt"
wine "Z:$windows_bin/trawlex-replay.exe" --settings "Z:$windows_build/screenshot-script.txt" &
replay=$!
sleep 3
# The root window is black but for the dialog: trimming leaves the dialog.
xwd -root -silent | convert xwd:- -trim +repage "$output"
wait "$replay"
echo "wrote $output"

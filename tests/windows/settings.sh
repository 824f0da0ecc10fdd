#!/usr/bin/env bash
# Plays a settings script (see host-win/settings.cpp) against the DLL's
# settings dialog under Wine.
#   usage: settings.sh WINDOWS_BIN WINDOWS_BUILD SCRIPT
set -euo pipefail
windows_bin=$(cd "$1" && pwd) windows_build=$(cd "$2" && pwd) script=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh" "$windows_build"
wine "Z:$windows_bin/trawlex-replay.exe" --window "Z:$windows_build/settings-window.txt" --settings "Z:$script"

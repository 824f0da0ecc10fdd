#!/usr/bin/env bash
# Plays a settings script (see host-win/settings.cpp) against the DLL's
# settings dialog under Wine.
#   usage: settings.sh WINDOWS_BIN WINDOWS_BUILD SCRIPT
set -euo pipefail
windows_bin=$1 windows_build=$2 script=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh" "$windows_build"
wine "Z:$windows_bin/trawlex-replay.exe" --window "Z:$windows_build/settings-window.txt" --settings "Z:$script"

# Sourced by the Wine test scripts: one dedicated prefix under the Windows
# build directory, quiet, headless (null graphics driver), and a Chinese
# locale so that Wine's ANSI code page is 936 and the plug-in's GBK texts
# pass through the edit control unchanged.
#   usage: . wine-env.sh BUILD_DIR
trawlex_win_build=$(cd "$1" && pwd)
export WINEPREFIX="$trawlex_win_build/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export TZ=UTC
unset DISPLAY WAYLAND_DISPLAY DEBUGLOG

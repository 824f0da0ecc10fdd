#!/usr/bin/env bash
# The window channel under Wine: GBK texts with CR LF line ends, appended to a
# real edit control as the plug-in appends them, must come back byte for byte
# (this needs Wine's ANSI code page to be 936).
#   usage: window-text.sh WINDOWS_BIN WINDOWS_BUILD WORK_DIR
set -euo pipefail
windows_bin=$(cd "$1" && pwd) windows_build=$(cd "$2" && pwd) work=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
{
  # "[2024-01-31 12:34:56] - Idx:17" and a direction line with "DICOM协议数据异常" (DICOM protocol data error)
  printf '[2024-01-31 12:34:56] - Idx:17\r\n'
  printf '127.0.0.1:47184 ---> 127.0.0.1:11180 DICOM\xD0\xAD\xD2\xE9\xCA\xFD\xBE\xDD\xD2\xEC\xB3\xA3 type=71,len=128\r\n'
  printf '\r\n'
  # "DICOM 通讯协议分析插件" (DICOM communication protocol analysis plug-in)
  printf 'DICOM \xCD\xA8\xD1\xB6\xD0\xAD\xD2\xE9\xB7\xD6\xCE\xF6\xB2\xE5\xBC\xFE\r\n'
  # "参数设置" (settings) and "记录全部DICOM通讯" (record all DICOM traffic)
  printf '\xB2\xCE\xCA\xFD\xC9\xE8\xD6\xC3 \xBC\xC7\xC2\xBC\xC8\xAB\xB2\xBFDICOM\xCD\xA8\xD1\xB6\r\n'
  # A long line, as element dumps make them.
  for i in $(seq 1 200); do printf '%04X ' "$i"; done
  printf '\r\n'
} >"$work/window-text.gbk"
. "$here/wine-env.sh" "$windows_build"
wine "Z:$windows_bin/trawlex-replay.exe" --check-window "Z:$work/window-text.gbk"

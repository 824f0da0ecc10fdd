#!/usr/bin/env bash
# The HTML report opened in a real browser: Debian's chromium, headless. A
# replay of several real captures (every transfer syntax the captures carry,
# film print, failures, images out of bounds, three character sets, a capture
# begun mid-association) is turned into a report; the page must hold nothing
# from the network and no script, and in chromium it must load without an
# error, with every thumbnail decoded (complete, naturalWidth > 0). For that a
# copy of the page gets a small script that collects load errors and looks at
# the images once the page has loaded; chromium's --dump-dom shows its verdict.
#   usage: browser.sh BIN_DIR WORK_DIR [--screenshot PNG]
set -euo pipefail
bin=$1 work=$2
shot=""
[ "${3:-}" = --screenshot ] && shot=$(cd "$(dirname "$4")" && pwd)/$(basename "$4")
here=$(cd "$(dirname "$0")" && pwd)
captures=$(cd "$here/../data/captures" && pwd)
chromium=$(command -v chromium || true)
[ -n "$chromium" ] || { echo "chromium is not installed (Debian package chromium; make test installs it)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
names=(failures store_jpeg print move store_rle store_implicit store_explicit_le store_explicit_be store_two
       hostile_image charsets net_cut_data)
files=()
for n in "${names[@]}"; do files+=("$captures/$n.pcap"); done
TZ=UTC "$bin/trawlex-replay" --save-images --clock capture -C "$work/files" --window "$work/window.txt" "${files[@]}"
capture_options=()
for f in "${files[@]}"; do capture_options+=(--capture "$f"); done
TZ=UTC "$bin/trawlex-report" --report "$work/html" --files "$work/files" "${capture_options[@]}" "$work/window.txt"
page=$work/html/index.html

fail() { echo "browser: $*" >&2; exit 1; }
! grep -Eq '(src|href)="(https?:)?//' "$page" || fail "the page refers to the network"
! grep -q '<script' "$page" || fail "the page holds a script"
# One thumbnail per saved image the messages name (the captures store the same
# instances more than once, so several show the same file).
saved=$(grep -o '<img ' "$page" | wc -l)
[ "$saved" -ge 10 ] || fail "only $saved thumbnails in the page"
! grep -q 'does not decode' "$page" || fail "a saved file does not decode"

probe='<script>
var trawlexErrors = [];
window.addEventListener("error", function (e) { trawlexErrors.push(e.message || (e.target && e.target.src) || "?"); }, true);
window.addEventListener("load", function () {
  var images = Array.prototype.slice.call(document.images);
  var broken = images.filter(function (i) { return !(i.complete && i.naturalWidth > 0); });
  document.body.setAttribute("data-verdict", "images=" + images.length + " broken=" + broken.length +
                             " errors=" + trawlexErrors.length);
});
</script>'
python3 - "$page" "$work/html/check.html" "$probe" <<'PY'
import sys
page, out, probe = sys.argv[1:]
text = open(page, encoding="utf-8").read()
open(out, "w", encoding="utf-8").write(text.replace("<head>", "<head>" + probe, 1))
PY

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$work/profile")
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
timeout 120 "$chromium" "${flags[@]}" --virtual-time-budget=10000 --dump-dom "file://$work/html/check.html" \
  >"$work/dom.html" 2>"$work/chromium.txt" || { tail -5 "$work/chromium.txt" >&2; fail "chromium failed"; }
verdict=$(grep -o 'data-verdict="[^"]*"' "$work/dom.html" | head -1 || true)
[ -n "$verdict" ] || { tail -5 "$work/chromium.txt" >&2; fail "the page did not finish loading"; }
expected="data-verdict=\"images=$saved broken=0 errors=0\""
[ "$verdict" = "$expected" ] || fail "$verdict, expected $expected"
! grep -E 'Uncaught|Failed to load resource|net::ERR' "$work/chromium.txt" || fail "chromium reported errors (above)"
echo "browser: the report loads in chromium, $saved thumbnails decoded"

if [ -n "$shot" ]; then
  timeout 120 "$chromium" "${flags[@]}" --hide-scrollbars --window-size=1200,2600 --screenshot="$shot" \
    "file://$page" >/dev/null 2>>"$work/chromium.txt" || fail "chromium made no screenshot"
  echo "browser: screenshot $shot"
fi

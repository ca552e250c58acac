#!/usr/bin/env bash
# Screenshots of the batch window for the README: at its own size after a
# run, and filling a 1280 x 1024 screen. Runs the program under a private
# Xvfb on pictures it draws, with a private configuration folder.
#
# Usage: bash scripts/batch-window-screenshots.sh SHUIYIN OUT_FOLDER
set -euo pipefail

if [[ -z ${SHUIYIN_SCREENSHOT_XVFB:-} ]]; then
    [[ $# -eq 2 && -x $1 ]] || { echo "usage: bash $0 <shuiyin> <folder for the pictures>" >&2; exit 2; }
    mkdir -p "$2"
    SHUIYIN_SCREENSHOT_XVFB=1 exec xvfb-run -a -s '-screen 0 1280x1024x24 -dpi 96' \
        bash "$0" "$(realpath "$1")" "$(realpath "$2")"
fi
shuiyin=$1
out=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/shuiyin-shots.XXXXXX")
pid=
cleanup()
{
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
unset QT_SCALE_FACTOR QT_STYLE_OVERRIDE QT_QPA_PLATFORMTHEME
mkdir -p "$HOME" "$work/photos"

convert -size 1200x800 gradient:'#5078B4-#F0D890' \
    \( -size 1200x300 gradient:'#305030-#80A060' \) -geometry +0+500 -composite -quality 90 "$work/photos/harbour.jpg"
convert -size 800x1200 gradient:'#FFE0C0-#A04040' -quality 90 "$work/photos/portrait.jpg"
convert -size 1000x700 plasma:'#203060-#90B0E0' -seed 4 -quality 90 "$work/photos/sky.jpg"
cat >"$work/studio.preset" <<EOF
--text "© Studio Lin 2026\nAll rights reserved"
--size 4%
--colour white
--outline 8%
--gravity SouthEast
--margin 3%
--output $work/marked
EOF

"$shuiyin" batch --preset "$work/studio.preset" "$work/photos" >"$work/log" 2>&1 &
pid=$!
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^批量水印$' 2>/dev/null | head -n 1) && [[ -n $window ]] && break
    sleep 0.2
done
[[ -n ${window:-} ]] || { cat "$work/log" >&2; echo "no batch window" >&2; exit 1; }
sleep 3
xdotool windowfocus --sync "$window" key Return
sleep 5
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/batch-window.png"
xdotool windowmove --sync "$window" 0 0 windowsize --sync "$window" 1280 1024
sleep 2
import -window root "$out/batch-window-1280x1024.png"
echo "$out/batch-window.png $out/batch-window-1280x1024.png"

#!/usr/bin/env bash
# `shuiyin batch --preset P FOLDER` opens 批量水印 with the preset's mark in
# its preview, Enter starts the run, and the results are the very bytes
# `shuiyin mark --preset P FOLDER` writes; the next start keeps the settings. A run stopped half-way by 停止,
# and one ended by SIGTERM, leave no temporary file, and every result there
# is whole.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start_session "$@"
readonly BATCH_TITLE='批量水印'

# start_batch ARGUMENT...: the batch window, shown and painted.
start_batch()
{
    "$SHUIYIN" batch "$@" >"$WORK/shuiyin.log" 2>&1 &
    APP_PID=$!
    MAIN=$(wait_for_window "^$BATCH_TITLE\$")
    read_client_origin
    wait_until "the batch window painted" client_pixel_is 5 5 "$(button_face)"
}

# Clearly red pixels anywhere in the window: the pictures hold none, and
# neither does any control, so they are the mark in the preview.
window_red_pixels()
{
    local left top width height
    read -r left top width height < <(window_geometry "$MAIN")
    grab_screen "$left" "$top" "$width" "$height" "$WORK/window.ppm"
    red_pixels "$WORK/window.ppm"
}
preview_shows_mark() { (($(window_red_pixels) > 100)); }

two_windows() { (($(xdotool search --onlyvisible --name "^$BATCH_TITLE\$" 2>/dev/null | wc -l) >= 2)); }
files_in() { find "$1" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
has_files() { (($(files_in "$1") >= $2)); }

# The folder holds no temporary file, and each file in it is the reference's
# result to the byte; prints how many there are.
whole_or_absent()
{
    local folder=$1 reference=$2 file
    for file in "$folder"/* "$folder"/.[!.]*; do
        [[ -e $file ]] || continue
        [[ $(basename "$file") != .* ]] || fail "a temporary file was left behind: $file"
        cmp -s "$file" "$reference/$(basename "$file")" || fail "$file is not a whole result"
    done
    files_in "$folder"
}

# The number of files in the folder no longer changes, and none is hidden.
settled()
{
    local now
    now=$(find "$1" -mindepth 1 -maxdepth 1 2>/dev/null | sort | md5sum)
    [[ $now == "${LAST_LISTING:-}" ]] && ! compgen -G "$1/.*[!.]*" >/dev/null && return 0
    LAST_LISTING=$now
    sleep 0.5
    return 1
}

step "pictures and a preset"
mkdir -p "$WORK/photos"
convert -size 320x240 gradient:'#A0C8FF-#FFE040' -quality 90 "$WORK/photos/a.jpg"
convert -size 200x300 gradient:'#F0F0F0-#4060A0' -quality 85 "$WORK/photos/b.jpg"
convert -size 257x130 xc:'#C0E0C0' -type TrueColor "BMP3:$WORK/photos/c.bmp"
cat >"$WORK/P" <<EOF
# the test's mark
--text "Batch  mark"
--size 12%
--gravity SouthEast
--margin 3%
--colour red
--output $WORK/out
EOF

step "the window opens with the preset, its preview shows the mark"
start_batch --preset "$WORK/P" "$WORK/photos"
wait_until "the mark in the preview" preview_shows_mark

step "Enter starts the run; its results are shuiyin mark --preset's bytes"
focus_window "$MAIN"
press_keys Return
wait_until "three results" has_files "$WORK/out" 3
LAST_LISTING=
wait_until "the run to settle" settled "$WORK/out"
mv "$WORK/out" "$WORK/window"
"$SHUIYIN" mark -q --preset "$WORK/P" "$WORK/photos" || fail "shuiyin mark --preset failed"
for name in a.jpg b.jpg c.bmp; do
    cmp "$WORK/window/$name" "$WORK/out/$name" || fail "the window wrote other bytes than shuiyin mark for $name"
done
stop_shuiyin

step "started again without a preset, the window has the last settings"
start_batch "$WORK/photos"
wait_until "the remembered mark in the preview" preview_shows_mark
stop_shuiyin

step "a preset with a mistake: its line, status 2 and no window"
printf -- '--text a\n--frobnicate 2\n' >"$WORK/bad"
status=0
"$SHUIYIN" batch --preset "$WORK/bad" "$WORK/photos" >"$WORK/bad.out" 2>"$WORK/bad.err" || status=$?
[[ $status -eq 2 ]] || fail "a bad preset ended with status $status, not 2"
grep -qF "$WORK/bad:2: unknown option --frobnicate" "$WORK/bad.err" || fail "no line named: $(cat "$WORK/bad.err")"
window_gone "^$BATCH_TITLE\$" || fail "a window opened for a bad preset"

step "in place: a confirmation first, then the bytes shuiyin mark --in-place writes"
for copy in inplace reference-inplace; do
    mkdir -p "$WORK/$copy"
    cp "$WORK/photos/a.jpg" "$WORK/photos/b.jpg" "$WORK/photos/c.bmp" "$WORK/$copy/"
done
grep -v -e '^--output' "$WORK/P" >"$WORK/P3"
printf -- '--in-place\n' >>"$WORK/P3"
"$SHUIYIN" mark -q --preset "$WORK/P3" "$WORK/reference-inplace" || fail "shuiyin mark --in-place failed"
start_batch --preset "$WORK/P3" "$WORK/inplace"
focus_window "$MAIN"
press_keys Return
wait_until "the confirmation" two_windows
confirmation=$(xdotool search --onlyvisible --name "^$BATCH_TITLE\$" | grep -vx "$MAIN" | head -n 1)
focus_window "$confirmation"
press_keys Return
same_as_reference() { cmp -s "$WORK/inplace/$1" "$WORK/reference-inplace/$1"; }
for name in a.jpg b.jpg c.bmp; do
    wait_until "$name marked in place" same_as_reference "$name"
done
stop_shuiyin

step "a long run, each picture encoded again on one core"
mkdir -p "$WORK/many"
convert -size 2400x1600 plasma:'#3050A0-#A0D0FF' -seed 7 -quality 92 "$WORK/many/p00.jpg"
for i in $(seq -w 1 39); do cp "$WORK/many/p00.jpg" "$WORK/many/p$i.jpg"; done
sed -e "s|$WORK/out|$WORK/stopped|" "$WORK/P" >"$WORK/P2"
printf -- '--quality 90\n--jobs 1\n' >>"$WORK/P2"
"$SHUIYIN" mark -q --preset "$WORK/P2" -o "$WORK/reference" "$WORK/many" || fail "the reference run failed"

step "停止 half-way: no temporary file, each result whole or absent"
start_batch --preset "$WORK/P2" "$WORK/many"
focus_window "$MAIN"
press_keys Return
wait_until "the first result" has_files "$WORK/stopped" 1
press_keys alt+s
LAST_LISTING=
wait_until "the stopped run to settle" settled "$WORK/stopped"
written=$(whole_or_absent "$WORK/stopped" "$WORK/reference")
((written < 40)) || fail "the run was not stopped: all $written pictures were written"
step "stopped with $written of 40 written"
shuiyin_running || fail "the window ended with the run"

step "SIGTERM during a run ends the window as it ends shuiyin mark"
rm -rf "$WORK/stopped"
focus_window "$MAIN"
press_keys Return
wait_until "the first result" has_files "$WORK/stopped" 1
kill -TERM "$APP_PID"
status=0
wait "$APP_PID" || status=$?
APP_PID=
[[ $status -eq 143 ]] || fail "the window ended with status $status, not 143"
written=$(whole_or_absent "$WORK/stopped" "$WORK/reference")
((written < 40)) || fail "the run was not stopped: all $written pictures were written"
step "the same bytes, and nothing half-written"

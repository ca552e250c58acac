#!/usr/bin/env bash
# `shuiyin mark` writes the very bytes the window writes: "加载图片",
# "写入水印" with the start settings, then "保存图片", for a JPEG and for a
# BMP without metadata, against the batch command with its defaults and with
# --preview-at 20,10 given.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start_session "$@"
make_test_pictures  # $bmp is 127 x 64, $jpeg 227 x 149
start_shuiyin

# window_marks PICTURE OUT: the window's result for one picture.
window_marks()
{
    local before
    click_button Button12
    type_path_into_dialog Open "$1"
    before=$(client_region_digest "$AREA_X" "$AREA_Y" "$AREA_WIDTH" "$AREA_HEIGHT")
    click_button Button8
    wait_until "the watermark in the picture area" \
        client_region_changed "$AREA_X" "$AREA_Y" "$AREA_WIDTH" "$AREA_HEIGHT" "$before"
    click_button Button13
    type_path_into_dialog 'Save As' "$2"
    wait_for_file "$2"
}

step "the window marks and saves the JPEG and the BMP"
window_marks "$jpeg" "$WORK/window.jpg"
window_marks "$bmp" "$WORK/window.bmp"

# The window encodes the whole picture again at quality 90; the batch command
# does the same when asked with --quality 90 (by default it codes only the
# blocks under the text again).
step "shuiyin mark --quality 90 with its defaults, and with --preview-at 20,10"
"$SHUIYIN" mark --text 水印测试 -q --quality 90 -o "$WORK/defaults" "$jpeg" "$bmp" || fail "shuiyin mark failed"
"$SHUIYIN" mark --text 水印测试 -q --quality 90 --preview-at 20,10 -o "$WORK/preview" "$jpeg" "$bmp" ||
    fail "shuiyin mark --preview-at failed"

for kind in jpg bmp; do
    for run in defaults preview; do
        cmp "$WORK/window.$kind" "$WORK/$run/picture.$kind" ||
            fail "shuiyin mark ($run) wrote other bytes than the window for the $kind picture"
    done
done
# The window's result really carries the mark: it differs from a plain re-encode.
"$SHUIYIN" mark --text 水印测试 -q --quality 90 --opacity 0 -o "$WORK/unmarked" "$jpeg" || fail "shuiyin mark --opacity 0 failed"
! cmp -s "$WORK/window.jpg" "$WORK/unmarked/picture.jpg" || fail "the window's JPEG has no watermark"
step "the same bytes for both pictures"

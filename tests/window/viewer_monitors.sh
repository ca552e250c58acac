#!/usr/bin/env bash
# On a desktop of two monitors the viewer comes onto the main window's
# monitor. Its first showing centres it on the primary screen, wherever
# that screen lies on the desktop, or on the main window's monitor when the
# main window is on the other one; a later showing keeps its offset from its
# monitor's top-left corner. "还原", pressed with the keypad's Enter,
# maximizes it over the main window's monitor, and a restore that fails
# leaves no earlier picture in it.
#
# The monitors are RandR monitors over one wide Xvfb screen: Xvfb puts every
# screen of "+xinerama" at the origin, one over the other, and Qt sees them
# as one. Without -noreset the server forgets the monitors as soon as its
# last client (xrandr) leaves.
XVFB_SERVER_ARGS="-screen 0 2304x1024x24 -dpi 96 -noreset"
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start_session "$@"
command -v xrandr >/dev/null || fail "xrandr is missing (see packages.txt)"
make_test_pictures  # $bmp is 127 x 64, $jpeg 227 x 149
convert "$jpeg" -depth 8 "$WORK/jpeg.ppm"

# Left: 1280 x 1024 at the origin; right: 1024 x 768 beside it.
readonly LEFT='1280/339x1024/271+0+0' RIGHT='1024/271x768/203+1280+0'

# monitors PRIMARY: the two monitors, PRIMARY (left or right) the primary one.
monitors()
{
    xrandr --delmonitor left >/dev/null 2>&1 || true
    xrandr --delmonitor right >/dev/null 2>&1 || true
    local left=left right=right
    [[ $1 == left ]] && left='*left' || right='*right'
    xrandr --setmonitor "$left" "$LEFT" "$([[ $1 == left ]] && echo screen || echo none)" >/dev/null
    xrandr --setmonitor "$right" "$RIGHT" "$([[ $1 == right ]] && echo screen || echo none)" >/dev/null
    [[ $(xrandr --listmonitors | head -n 1) == 'Monitors: 2' ]] || fail "xrandr did not make two monitors: $(xrandr --listmonitors)"
}

move_main()
{
    xdotool windowmove --sync "$MAIN" "$1" "$2"
    read_client_origin
}

double_click_area() { double_click_client $((AREA_X + 150)) $((AREA_Y + 130)); }

# viewer_at LEFT TOP WIDTH HEIGHT: the viewer is shown with that geometry.
viewer_at()
{
    local id
    id=$(find_window "^$VIEWER_TITLE\$") || return 1
    [[ $(window_geometry "$id") == "$*" ]]
}

hide_viewer()
{
    local id x y w h
    id=$(find_window "^$VIEWER_TITLE\$")
    read -r x y w h < <(window_geometry "$id")
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click --repeat 2 --delay 80 1
    wait_for_window_gone "^$VIEWER_TITLE\$"
}

step "the primary screen on the right: the first showing centres the viewer on it"
monitors right
start_shuiyin
[[ $(window_geometry "$MAIN") == "$((1280 + (1024 - 352) / 2)) $(((768 - 428) / 2)) 352 428" ]] ||
    fail "the main window is at $(window_geometry "$MAIN"), not centred on the primary screen"
click_button Button12
type_path_into_dialog Open "$bmp"
wait_until "the BMP in the picture area" area_matches "$WORK/bmp-area.ppm"
double_click_area
wait_until "the viewer centred on the right-hand monitor" viewer_at $((1280 + (1024 - 127) / 2)) $(((768 - 64) / 2)) 127 64
hide_viewer
stop_shuiyin

step "the primary screen on the left, the main window moved onto the right"
monitors left
start_shuiyin
move_main 1500 100
click_button Button12
type_path_into_dialog Open "$bmp"
wait_until "the BMP in the picture area" area_matches "$WORK/bmp-area.ppm"
double_click_area
wait_until "the viewer centred on the main window's monitor" viewer_at $((1280 + (1024 - 127) / 2)) $(((768 - 64) / 2)) 127 64
hide_viewer

step "the main window back on the left: the viewer keeps its offset on that monitor"
move_main 200 150
click_button Button12
type_path_into_dialog Open "$jpeg"
wait_until "the JPEG in the picture area" area_matches "$WORK/jpeg-area.ppm"
double_click_area
# It was 448, 352 from the right-hand monitor's corner.
wait_until "the viewer at its offset on the left-hand monitor" viewer_at 448 352 227 149
hide_viewer

step "the keypad's Enter dumps and restores: the viewer maximized over the main window's monitor"
move_main 1500 100
tab_to Button12 Button1
press_keys KP_Enter
tab_to Button1 Button2
press_keys KP_Enter
wait_until "the viewer maximized over the right-hand monitor" viewer_at 1280 0 1024 768
viewer_shows_jpeg()
{
    grab_screen 1280 0 227 149 "$WORK/viewer.ppm"
    images_match "$WORK/viewer.ppm" "$WORK/jpeg.ppm" 227 149 10% 3
}
wait_until "the JPEG at the top-left of the maximized viewer" viewer_shows_jpeg

step "a restore of an empty box fails after showing the viewer: the earlier picture is gone"
tab_to Button2 RichEdit1
press_keys ctrl+a Delete
tab_to RichEdit1 Button2
press_keys KP_Enter
box=$(wait_for_window "^$ERROR_TITLE\$")
viewer_blank() { [[ $(screen_pixel 1290 10) == "$(button_face)" && $(screen_pixel 1500 140) == "$(button_face)" ]]; }
wait_until "the viewer without the earlier picture" viewer_blank
focus_window "$box"
press_keys Return
wait_for_window_gone "^$ERROR_TITLE\$"

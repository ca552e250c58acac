# Helpers shared by the real-window tests. Each test script runs the real
# shuiyin program under a private Xvfb, drives it only through X input
# (xdotool) and judges the outcome from outside: windows, files, screenshots.
#
# A script sources this file and calls `start_session "$@"` first; that
# re-runs the script inside xvfb-run, makes a private HOME and drive E:, and
# arranges for the program to be stopped and the temporary files removed on
# every exit. Then `start_shuiyin` starts the program and waits for its window.

set -euo pipefail

readonly SCREEN_WIDTH=1280
readonly SCREEN_HEIGHT=1024
readonly MAIN_TITLE='图片增加水印'
# The error box is captioned with the program file's name.
readonly ERROR_TITLE='shuiyin'
readonly VIEWER_TITLE='Form2'

# Every wait is bounded; the bound is generous because a sanitizer build
# starts and paints several times slower than a release build.
readonly WAIT_SECONDS=${SHUIYIN_WINDOW_WAIT:-30}

# The picture area inside the main window (client coordinates).
readonly AREA_X=19 AREA_Y=124 AREA_WIDTH=309 AREA_HEIGHT=277

# Label3, where "图片分辨率：" and the size appear after a load (client
# coordinates; the label is sized to its text, this holds any size's text).
readonly SIZE_LABEL=(18 406 230 18)

# Centres of the visible push buttons (client coordinates).
declare -rA BUTTON_CENTRE=([Button12]="56 29" [Button8]="164 29" [Button13]="291 29")

# The main window's tab order; Tab from the last control wraps to the first.
readonly TAB_ORDER=(RichEdit1 Button1 Button2 Button3 Button4 Button5 Button6 Button7
                    Button8 Button9 Button10 Edit1 Button12 Button13 Edit2 Edit3)

SHUIYIN=
WORK=
APP_PID=
MAIN=
WIN_X=0
WIN_Y=0

step() { printf -- '-- %s\n' "$*"; }

fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}

# --- session ------------------------------------------------------------------

# Exit status of a run whose X server the program could not connect to.
readonly DISPLAY_UNUSABLE=75

# Re-runs the calling script inside its own Xvfb, then prepares a private
# environment. $1 is the shuiyin executable.
start_session()
{
    [[ $# -ge 1 && -x $1 ]] || fail "usage: bash $0 <path to the shuiyin executable>"
    if [[ -z ${SHUIYIN_XVFB_MARK:-} ]]; then
        run_in_xvfb "$@"
    fi
    printf 'started\n' >"$SHUIYIN_XVFB_MARK"

    SHUIYIN=$(realpath "$1")
    local tool
    for tool in xdotool import convert compare identify xprop od; do
        command -v "$tool" >/dev/null || fail "$tool is missing (see packages.txt)"
    done

    WORK=$(mktemp -d "${TMPDIR:-/tmp}/shuiyin-window.XXXXXX")
    trap end_session EXIT
    trap 'exit 143' TERM INT HUP
    mkdir -p "$WORK/home/.config" "$WORK/home/.cache" "$WORK/home/.local/share" "$WORK/runtime" "$WORK/drive-e"
    chmod 700 "$WORK/runtime"
    export HOME=$WORK/home
    export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
    export XDG_RUNTIME_DIR=$WORK/runtime
    export SHUIYIN_DRIVE_E=$WORK/drive-e
    # A real X screen, whatever the test runner set for the unit tests.
    export QT_QPA_PLATFORM=xcb
    # Qt's own style and palette, unscaled, whatever the caller's desktop prefers.
    unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
        QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_FONT_DPI
    export NO_AT_BRIDGE=1
    # Qt keeps some allocations until exit; they are not the program's leaks.
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
}

# Runs the script again under xvfb-run and exits with its status. A script
# that needs another screen sets XVFB_SERVER_ARGS before it sources this file. Parallel
# runs may race for a display number, so the search starts at a random number,
# and a server that fails to start, or that the program cannot connect to, is
# tried again on another.
run_in_xvfb()
{
    local scratch attempt status
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/shuiyin-xvfb.XXXXXX")
    for attempt in 1 2 3; do
        : >"$scratch/started"
        : >"$scratch/Xauthority"
        status=0
        SHUIYIN_XVFB_MARK=$scratch/started xvfb-run -a -n $((100 + RANDOM % 800)) \
            -f "$scratch/Xauthority" -e "$scratch/xvfb.log" \
            -s "${XVFB_SERVER_ARGS:-"-screen 0 ${SCREEN_WIDTH}x${SCREEN_HEIGHT}x24 -dpi 96"}" bash "$0" "$@" || status=$?
        stop_stray_xvfb "$scratch/Xauthority"
        if [[ -s $scratch/started && $status -ne $DISPLAY_UNUSABLE ]]; then
            [[ $status -eq 0 ]] || cat "$scratch/xvfb.log" >&2
            rm -rf "$scratch"
            exit "$status"
        fi
        printf 'The virtual screen was not usable (attempt %d):\n' "$attempt" >&2
        cat "$scratch/xvfb.log" >&2
    done
    rm -rf "$scratch"
    fail "could not start a usable Xvfb"
}

# xvfb-run stops its server when the command ends, without waiting for it;
# make sure that none outlives the test. The server is found by the authority
# file that only this run uses.
stop_stray_xvfb()
{
    local proc args pid=
    for proc in /proc/[0-9]*; do
        mapfile -d '' args 2>/dev/null <"$proc/cmdline" || continue
        [[ ${args[0]:-} == Xvfb && " ${args[*]} " == *" -auth $1 "* ]] && pid=${proc#/proc/}
    done
    [[ -n $pid ]] || return 0
    kill "$pid" 2>/dev/null || true
    local i
    for i in $(seq 50); do
        process_alive "$pid" || return 0
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
}

# A process that has ended but was not yet reaped by its parent counts as gone.
process_alive()
{
    local name state
    read -r _ name state _ 2>/dev/null <"/proc/$1/stat" || return 1
    [[ $state != Z ]]
}

end_session()
{
    local status=$?
    # A crash or a sanitizer report fails the test even when every check passed.
    if [[ $status -eq 0 && -n $APP_PID ]] && ! shuiyin_running; then
        printf 'FAIL: shuiyin ended before the test did\n' >&2
        status=1
    fi
    if [[ -n $WORK && -s $WORK/shuiyin.log ]] && grep -qE 'Sanitizer|runtime error:' "$WORK/shuiyin.log"; then
        printf 'FAIL: the sanitizers reported an error\n' >&2
        status=1
    fi
    if [[ $status -ne 0 && -n $WORK ]]; then
        # Keep what the screen showed for whoever reads the failure.
        local keep=$PWD/window-failures
        mkdir -p "$keep" 2>/dev/null &&
            import -window root "$keep/$(basename "$0" .sh).png" 2>/dev/null &&
            printf 'The screen at the failure: %s\n' "$keep/$(basename "$0" .sh).png" >&2
        if [[ -s $WORK/shuiyin.log ]]; then
            printf -- '--- shuiyin output ---\n' >&2
            tail -n 60 "$WORK/shuiyin.log" >&2
        fi
    fi
    stop_shuiyin
    [[ -n $WORK ]] && rm -rf "$WORK"
    exit "$status"
}

# start_shuiyin [ARGUMENT...]: the arguments go to the program.
start_shuiyin()
{
    "$SHUIYIN" "$@" >"$WORK/shuiyin.log" 2>&1 &
    APP_PID=$!
    wait_until "the main window" main_window_or_unusable_display
    MAIN=$(find_window "^$MAIN_TITLE\$")
    read_client_origin
    # The window is mapped before it is painted: wait for its button face.
    wait_until "the main window painted" client_pixel_is 5 5 "$(button_face)"
}

# The main window is shown. A program that could not reach the X server says
# nothing about itself: the run is tried again on another display.
main_window_or_unusable_display()
{
    window_shown "^$MAIN_TITLE\$" && return 0
    if ! shuiyin_running && grep -q 'could not connect to display' "$WORK/shuiyin.log"; then
        printf 'shuiyin could not connect to the virtual screen %s\n' "$DISPLAY" >&2
        exit "$DISPLAY_UNUSABLE"
    fi
    return 1
}

stop_shuiyin()
{
    [[ -n $APP_PID ]] || return 0
    if process_alive "$APP_PID"; then
        kill "$APP_PID" 2>/dev/null || true
        local i
        for i in $(seq 50); do
            process_alive "$APP_PID" || break
            sleep 0.1
        done
        kill -9 "$APP_PID" 2>/dev/null || true
    fi
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=
}

shuiyin_running() { [[ -n $APP_PID ]] && process_alive "$APP_PID"; }

# --- pictures -----------------------------------------------------------------
# Each test draws the pictures it loads. Their regions tell a picture shown
# flipped, mirrored, shifted by a pixel, with red and blue swapped or smoothed
# when stretched from the right one; the top-left corner, where text is drawn,
# holds no red. A picture is checked after it is written: a different
# ImageMagick must not quietly turn the tests into tests of another format.

# make_bmp FILE: a 127 x 64 bitmap of 24 bits per pixel with a 40-byte header,
# uncompressed; its odd width pads every row. Plain light blue at the top
# left; one-pixel stripes and a two-pixel checkerboard in the other quarters.
make_bmp()
{
    convert -size 127x64 xc:'#A0C8FF' \
        \( -size 63x32 xc: -fx 'i % 2' +level-colors '#0000A0,#FFFF00' \) -geometry +64+0 -composite \
        \( -size 64x32 xc: -fx 'j % 2' +level-colors '#008000,#FF00FF' \) -geometry +0+32 -composite \
        \( -size 63x32 xc: -fx '(floor(i / 2) + floor(j / 2)) % 2' \) -geometry +64+32 -composite \
        -strip -type TrueColor "BMP3:$1"
    [[ $(identify -format '%m %wx%h' "$1") == 'BMP3 127x64' ]] || fail "$1 is not a 127 x 64 BMP"
    # Header size, bits per pixel, compression.
    [[ "$(bytes_at "$1" 14 4) $(bytes_at "$1" 28 2) $(bytes_at "$1" 30 4)" == '28000000 1800 00000000' ]] ||
        fail "$1 is not an uncompressed 24-bit BMP with a 40-byte header"
}

# make_jpeg FILE: a 227 x 149 baseline colour JPEG at quality 90, colour
# sampled 2 x 2; neither size is a whole number of 16-pixel blocks. Bands of
# light blue and yellow, a smooth two-dimensional wave, an 8-pixel black and
# white checkerboard and a red to blue gradient. Edges lie on block
# boundaries and colour changes smoothly, so that decoding differs little
# between decoders and saving again loses little.
make_jpeg()
{
    convert -size 227x149 xc:'#A0C8FF' \
        \( -size 115x48 xc:'#FFE040' \) -geometry +112+0 -composite \
        \( -size 227x48 xc: -fx '0.5 + 0.4 * sin(2 * pi * i / 12) * sin(2 * pi * j / 12)' \
            +level-colors '#002060,#80FF80' \) -geometry +0+48 -composite \
        \( -size 112x53 xc: -fx '(floor(i / 8) + floor(j / 8)) % 2' \) -geometry +0+96 -composite \
        \( -size 115x53 xc: -fx 'i / w' +level-colors '#FF3000,#2040FF' \) -geometry +112+96 -composite \
        -strip -type TrueColor -interlace none -quality 90 -sampling-factor 2x2 "JPEG:$1"
    [[ $(identify -format '%m %wx%h %[interlace] %Q %[jpeg:colorspace] %[jpeg:sampling-factor]' "$1") == \
        'JPEG 227x149 None 90 2 2x2,1x1,1x1' ]] ||
        fail "$1 is not a 227 x 149 baseline YCbCr JPEG at quality 90 sampled 2 x 2"
}

# --- waiting ------------------------------------------------------------------

# wait_until DESCRIPTION COMMAND...: polls COMMAND until it succeeds; fails
# after WAIT_SECONDS, or at once when the program has ended.
wait_until()
{
    local what=$1
    shift
    local deadline=$((SECONDS + WAIT_SECONDS))
    while :; do
        if "$@"; then
            return 0
        fi
        shuiyin_running || fail "shuiyin ended while waiting for: $what"
        ((SECONDS < deadline)) || fail "waited ${WAIT_SECONDS} s in vain for: $what"
        sleep 0.1
    done
}

# The id of a visible window whose name matches the regular expression.
find_window()
{
    local ids
    ids=$(xdotool search --onlyvisible --name "$1" 2>/dev/null) || return 1
    [[ -n $ids ]] || return 1
    printf '%s\n' "${ids%%$'\n'*}"
}

window_shown() { find_window "$1" >/dev/null; }
window_gone() { ! find_window "$1" >/dev/null; }

# Prints the id of the window once it is shown.
wait_for_window()
{
    wait_until "a window named '$1'" window_shown "$1"
    find_window "$1"
}

wait_for_window_gone() { wait_until "the window named '$1' to close" window_gone "$1"; }

file_present() { [[ -s $1 ]]; }

# Files are written beside their target and renamed over it when complete,
# so a file that exists is whole.
wait_for_file() { wait_until "the file $1" file_present "$1"; }

# --- windows and input --------------------------------------------------------

read_client_origin()
{
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(xdotool getwindowgeometry --shell "$MAIN")"
    WIN_X=$X
    WIN_Y=$Y
}

# Prints "LEFT TOP WIDTH HEIGHT" of a window.
window_geometry()
{
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    printf '%s %s %s %s\n' "$X" "$Y" "$WIDTH" "$HEIGHT"
}

# Gives a window the keyboard focus. There is no window manager, so nothing
# moves the focus by itself: every key sequence starts with this.
focus_window()
{
    timeout 10 xdotool windowfocus --sync "$1" || fail "could not give window $1 the keyboard focus"
}

press_keys() { xdotool key --delay 40 "$@"; }

press_tab()
{
    local count=$1
    ((count > 0)) || return 0
    xdotool key --delay 40 --repeat "$count" Tab
}

# Moves the main window's focus from one control to another by Tab presses.
tab_to()
{
    local from=$1 to=$2 i from_index=-1 to_index=-1
    for i in "${!TAB_ORDER[@]}"; do
        [[ ${TAB_ORDER[$i]} == "$from" ]] && from_index=$i
        [[ ${TAB_ORDER[$i]} == "$to" ]] && to_index=$i
    done
    ((from_index >= 0 && to_index >= 0)) || fail "tab_to: unknown control $from or $to"
    focus_window "$MAIN"
    press_tab $(((to_index - from_index + ${#TAB_ORDER[@]}) % ${#TAB_ORDER[@]}))
}

# Presses a button that lies outside the visible area: Tab to it, then Enter.
press_hidden_button()
{
    tab_to "$1" "$2"
    press_keys Return
}

click_client() { xdotool mousemove --window "$MAIN" "$1" "$2" click 1; }

double_click_client() { xdotool mousemove --window "$MAIN" "$1" "$2" click --repeat 2 --delay 80 1; }

# Clicks a visible button; it takes the keyboard focus.
click_button()
{
    local centre=${BUTTON_CENTRE[$1]:-}
    [[ -n $centre ]] || fail "click_button: $1 is not a visible button"
    # shellcheck disable=SC2086
    click_client $centre
}

# Types a full path into the file dialog of that title and confirms it. The
# path is made canonical first: Qt's dialog takes Enter on a path with ".."
# in it as a wish to browse, not to confirm.
type_path_into_dialog()
{
    local title=$1 path dialog
    path=$(realpath -m -- "$2")
    dialog=$(wait_for_window "^$title\$")
    focus_window "$dialog"
    # The name box may offer the name remembered from the last use.
    press_keys ctrl+a
    xdotool type --delay 8 -- "$path"
    press_keys Return
    wait_for_window_gone "^$title\$"
}

# --- screenshots and pixels ---------------------------------------------------
# Screen grabs are cropped by the grabber itself and kept uncompressed: every
# poll costs one short process even on a busy machine.

# grab_screen X Y W H OUT: a rectangle of the screen as it is now.
grab_screen() { import -window root -crop "$3x$4+$1+$2" +repage -depth 8 "$5"; }

# The same in main-window client coordinates.
grab_client() { grab_screen $((WIN_X + $1)) $((WIN_Y + $2)) "$3" "$4" "$5"; }

# The picture area as it is on screen now.
grab_area() { grab_client "$AREA_X" "$AREA_Y" "$AREA_WIDTH" "$AREA_HEIGHT" "$1"; }

# grab_area_part X Y W H OUT: a rectangle of the picture area (area units).
grab_area_part() { grab_client $((AREA_X + $1)) $((AREA_Y + $2)) "$3" "$4" "$5"; }

# crop IMAGE X Y W H OUT
crop() { convert "$1" -crop "$4x$5+$2+$3" +repage "$6"; }

# "RRGGBB" of one pixel of the screen, or of a client pixel.
screen_pixel() { import -window root -crop "1x1+$1+$2" -depth 8 rgb:- | hex_of_stdin; }
client_pixel() { screen_pixel $((WIN_X + $1)) $((WIN_Y + $2)); }
client_pixel_is() { [[ $(client_pixel "$1" "$2") == "$3" ]]; }

# "RRGGBB" of one pixel of an image file.
pixel_at() { convert "$1" -crop "1x1+$2+$3" +repage -depth 8 rgb:- | hex_of_stdin; }

# The button-face colour of Qt's own palette, which the windows are filled with.
button_face() { printf 'EFEFEF'; }

# Number of pixels in which two equally sized images differ by more than the fuzz.
differing_pixels()
{
    local count
    count=$(compare -metric AE -fuzz "$3" "$1" "$2" null: 2>&1 >/dev/null || true)
    [[ $count =~ ^[0-9.e+]+$ ]] || fail "compare could not compare $1 with $2: $count"
    printf '%.0f\n' "$count"
}

# images_match A B W H FUZZ PERCENT: images of W x H pixels in which at most
# PERCENT % of the pixels differ by more than FUZZ.
images_match()
{
    local differ
    differ=$(differing_pixels "$1" "$2" "$5")
    ((differ * 100 <= $3 * $4 * $6))
}

# Number of clearly red pixels of an image: strong red, little green and blue.
# Small glyphs are smoothed, so text in pure red shows as shades of it.
red_pixels() { convert "$1" -fx 'r >= 0.6 && g <= 0.25 && b <= 0.25' -format '%[fx:round(mean*w*h)]' info:; }

# Number of distinct colours of an image.
colours_in() { convert "$1" -format '%k' info:; }

# The picture as the picture area shows it: stretched to the area without smoothing.
area_reference() { convert "$1" -sample "${AREA_WIDTH}x${AREA_HEIGHT}!" -depth 8 "$2"; }

# area_matches REFERENCE: true when the picture area on screen shows the
# reference image. The program's nearest-neighbour choice of rows and columns
# and its JPEG decoder may differ slightly from ImageMagick's, so a pixel may
# differ by 10 % and 1 % of the pixels may differ more; a smoothed stretch
# differs in about 9 %.
area_matches()
{
    grab_area "$WORK/area.ppm"
    images_match "$WORK/area.ppm" "$1" "$AREA_WIDTH" "$AREA_HEIGHT" 10% 1
}

# The two pictures most workflows use, with their stretched references:
# $bmp (127 x 64, in $WORK/bmp-area.ppm) and $jpeg (227 x 149, in $WORK/jpeg-area.ppm).
make_test_pictures()
{
    bmp=$WORK/picture.bmp
    jpeg=$WORK/picture.jpg
    make_bmp "$bmp"
    make_jpeg "$jpeg"
    area_reference "$bmp" "$WORK/bmp-area.ppm"
    area_reference "$jpeg" "$WORK/jpeg-area.ppm"
}

# client_region_changed X Y W H DIGEST: the client rectangle no longer has that digest.
client_region_changed() { [[ $(client_region_digest "$1" "$2" "$3" "$4") != "$5" ]]; }

client_region_digest()
{
    grab_client "$1" "$2" "$3" "$4" "$WORK/region.ppm"
    digest "$WORK/region.ppm"
}

digest() { md5sum <"$1" | cut -d ' ' -f 1; }

# Bytes as upper-case hexadecimal text, as the dump writes them.
hex_of_stdin() { od -An -v -tx1 | tr -d ' \n' | tr 'a-f' 'A-F'; }
hex_of_file() { hex_of_stdin <"$1"; }

# The first COUNT bytes of a file as hexadecimal text.
file_head() { head -c "$2" "$1" | hex_of_stdin; }

# bytes_at FILE OFFSET COUNT: COUNT bytes from OFFSET as hexadecimal text.
bytes_at() { tail -c +$(($2 + 1)) "$1" | head -c "$3" | hex_of_stdin; }

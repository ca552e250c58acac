#!/usr/bin/env bash
# `shuiyin` without "mark": an option that is not its own is a usage text
# and status 2, and without a display, or with one whose server is gone, it
# says in one line that the window needs one and names `shuiyin mark`. None
# of these ever shows a window.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start "$@"

# run ARGS...: runs shuiyin itself, as `mark` runs shuiyin mark.
run()
{
    status=0
    "$SHUIYIN" "$@" >"$WORK/stdout" 2>"$WORK/stderr" </dev/null || status=$?
}

photo good.jpg 64 48

step "options that are not the window's: usage and status 2, whatever the display"
for args in "-x" "--bogus good.jpg" "good.jpg --quality 90" "-platform offscreen" "--text=hi"; do
    # shellcheck disable=SC2086 # the words are the arguments
    QT_QPA_PLATFORM=offscreen run $args
    expect_status 2
    expect_line "Usage: shuiyin [FILE]"
    expect_line "Try 'shuiyin --help' for more."
    [[ ! -s stdout ]] || fail "shuiyin $args wrote to standard output"
done
QT_QPA_PLATFORM=offscreen run -x
expect_line "shuiyin: unknown option -x"
QT_QPA_PLATFORM=offscreen run a.jpg b.jpg
expect_status 2
expect_line "shuiyin: the window opens one picture at a time"
QT_QPA_PLATFORM=offscreen run -- a.jpg b.jpg
expect_status 2

step "no display: one line naming shuiyin mark, status 2"
# The same with a picture to open, and after "--".
for args in "" "good.jpg" "-- -x.jpg"; do
    # shellcheck disable=SC2086
    status=0
    env -u QT_QPA_PLATFORM "$SHUIYIN" $args >stdout 2>stderr </dev/null || status=$?
    expect_status 2
    [[ $(wc -l <stderr) -eq 1 ]] || fail "shuiyin $args without a display wrote more than one line: $(cat stderr)"
    expect_line "shuiyin: the window needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set); 'shuiyin mark' marks pictures without one"
done

step "a display whose server is gone: the same line with Qt's reason, never an abort"
# No X server answers on display 5731 of this machine's sockets.
for platform in "" xcb; do
    DISPLAY=:5731 QT_QPA_PLATFORM=$platform run good.jpg
    expect_status 2
    [[ $(wc -l <stderr) -eq 1 ]] || fail "a dead display wrote more than one line: $(cat stderr)"
    grep -qE "^shuiyin: the window needs a display \(.*:5731.*\); 'shuiyin mark' marks pictures without one$" stderr ||
        fail "a dead display did not say so: $(cat stderr)"
done

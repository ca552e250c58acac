# Helpers shared by the whole-command tests of `shuiyin mark`. A script
# sources this file and calls `start "$@"`: $1 is the shuiyin executable; a
# private folder is made and removed on every exit. No display is used.

set -euo pipefail

SHUIYIN=
WORK=

step() { printf -- '-- %s\n' "$*"; }

fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}

start()
{
    [[ $# -ge 1 && -x $1 ]] || fail "usage: bash $0 <path to the shuiyin executable>"
    SHUIYIN=$(realpath "$1")
    local tool
    for tool in convert identify compare cmp; do
        command -v "$tool" >/dev/null || fail "$tool is missing (see packages.txt)"
    done
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/shuiyin-mark.XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
    trap 'exit 143' TERM INT HUP
    # The command needs no screen: none is offered.
    unset DISPLAY WAYLAND_DISPLAY
    export HOME=$WORK/home XDG_CACHE_HOME=$WORK/home/.cache
    mkdir -p "$HOME"
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
    cd "$WORK"
}

# mark ARGS...: runs `shuiyin mark`, keeping its status in $status, its
# standard error in $WORK/stderr and its standard output in $WORK/stdout.
mark()
{
    status=0
    "$SHUIYIN" mark "$@" >"$WORK/stdout" 2>"$WORK/stderr" || status=$?
    if grep -qE 'Sanitizer|runtime error:' "$WORK/stderr"; then
        cat "$WORK/stderr" >&2
        fail "the sanitizers reported an error"
    fi
}

expect_status()
{
    [[ $status -eq $1 ]] || { cat "$WORK/stderr" >&2; fail "exit status $status, not $1"; }
}

# expect_line TEXT: standard error holds the line exactly.
expect_line()
{
    grep -qxF -- "$1" "$WORK/stderr" || { cat "$WORK/stderr" >&2; fail "no line '$1'"; }
}

# photo FILE WIDTH HEIGHT: a colour JPEG at quality 90 without metadata
# beyond the JFIF header.
photo()
{
    convert -size "$2x$3" gradient:'#A0C8FF-#305070' -strip -quality 90 -sampling-factor 2x2 "JPEG:$1"
}

# The time the summary line gives, to match the line whole.
summary_seconds() { sed -nE 's/.* in ([0-9.]+) s$/\1/p' "$WORK/stderr"; }

# The bounding box "WxH+X+Y" of the clearly red pixels of a picture.
red_box() { convert "$1" -fx 'r > 0.55 && g < 0.35 && b < 0.35' -format '%@' info:; }

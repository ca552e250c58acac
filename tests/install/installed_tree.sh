#!/usr/bin/env bash
# `cmake --install` with a prefix and DESTDIR lays out the program, its
# desktop entry, icon and manual page where a desktop looks for them, and
# each file passes the tool that desktop users' systems judge it with.
#
# Usage: bash installed_tree.sh CMAKE BUILD_DIR
set -euo pipefail

step() { printf -- '-- %s\n' "$*"; }
fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}

[[ $# -eq 2 && -d $2 ]] || fail "usage: bash $0 <cmake> <build folder>"
cmake=$1
build=$2
for tool in desktop-file-validate xmllint rsvg-convert man identify; do
    command -v "$tool" >/dev/null || fail "$tool is missing (see packages.txt)"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/shuiyin-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
prefix=/usr
tree=$root$prefix

step "install into DESTDIR with the prefix $prefix"
DESTDIR=$root "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }

step "the tree holds the five files and nothing else, all under the prefix"
expected=$(printf '%s\n' bin/shuiyin share/applications/shuiyin.desktop share/applications/shuiyin-batch.desktop \
    share/icons/hicolor/scalable/apps/shuiyin.svg share/man/man1/shuiyin.1 | sort)
found=$(cd "$root" && find . -type f -printf '%P\n' | sort)
[[ $found == "$(sed "s|^|${prefix#/}/|" <<<"$expected")" ]] ||
    fail "installed files differ from the expected ones:"$'\n'"$found"

step "the program is installed executable and starts without the build tree"
[[ -x $tree/bin/shuiyin ]] || fail "bin/shuiyin is not executable"
[[ $(head -c 4 "$tree/bin/shuiyin" | od -An -tx1 | tr -d ' \n') == 7f454c46 ]] || fail "bin/shuiyin is not a program"
# Two files are one more than the window takes: it says how it is used and
# ends with 2, having loaded its libraries from the system.
status=0
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    "$tree/bin/shuiyin" a.jpg b.jpg >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
[[ $status -eq 2 ]] || { cat "$scratch/err" >&2; fail "the installed program ended with $status, not 2"; }
grep -q 'Usage: .*shuiyin \[FILE\]' "$scratch/err" || fail "no usage line: $(cat "$scratch/err")"

step "both desktop entries pass desktop-file-validate"
for entry in "$tree"/share/applications/shuiyin.desktop "$tree"/share/applications/shuiyin-batch.desktop; do
    report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate failed on $entry: $report"
    [[ -z $report ]] || fail "desktop-file-validate had remarks on $entry: $report"
done
entry=$tree/share/applications/shuiyin.desktop

step "the entry opens one JPEG or BMP file with the installed program and names its icon"
# A key of the entry's main group (an action's group has keys of the same names).
value() { sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$entry"; }
[[ $(value Exec) == 'shuiyin %f' ]] || fail "Exec is '$(value Exec)'"
[[ $(value MimeType) == *'image/jpeg;'* && $(value MimeType) == *'image/bmp;'* ]] ||
    fail "MimeType is '$(value MimeType)'"
[[ $(value Icon) == shuiyin && -f $tree/share/icons/hicolor/scalable/apps/$(value Icon).svg ]] ||
    fail "Icon '$(value Icon)' is not the installed icon"
[[ $(value 'Name\[zh\]') == '图片增加水印' ]] || fail "the Chinese name is '$(value 'Name\[zh\]')'"
[[ -n $(value Name) ]] || fail "there is no untranslated name"

step "the main entry's action and the second entry open the batch window"
[[ $(value Actions) == 'batch;' ]] || fail "Actions is '$(value Actions)'"
[[ $(sed -n '/^\[Desktop Action batch\]/,$s/^Exec=//p' "$entry") == 'shuiyin batch' ]] ||
    fail "the batch action does not run 'shuiyin batch'"
[[ $(sed -n '/^\[Desktop Action batch\]/,$s/^Name\[zh\]=//p' "$entry") == '批量水印' ]] ||
    fail "the batch action is not named 批量水印"
batch_entry=$tree/share/applications/shuiyin-batch.desktop
[[ $(sed -n 's/^Exec=//p' "$batch_entry") == 'shuiyin batch %F' ]] || fail "the batch entry does not run 'shuiyin batch %F'"
[[ $(sed -n 's/^Name\[zh\]=//p' "$batch_entry") == '批量水印' ]] || fail "the batch entry is not named 批量水印"
[[ $(sed -n 's/^Icon=//p' "$batch_entry") == shuiyin ]] || fail "the batch entry names another icon"

step "the icon is well-formed SVG and renders at a menu's size"
icon=$tree/share/icons/hicolor/scalable/apps/shuiyin.svg
xmllint --noout "$icon" || fail "the icon is not well-formed XML"
[[ $(xmllint --xpath 'local-name(/*)' "$icon") == svg ]] || fail "the icon's root element is not svg"
rsvg-convert -w 48 -h 48 "$icon" -o "$scratch/icon.png" || fail "the icon does not render"
[[ $(identify -format '%wx%h %k' "$scratch/icon.png") =~ ^48x48\ ([0-9]+)$ ]] &&
    ((BASH_REMATCH[1] > 10)) || fail "the rendered icon is blank"

step "man renders the page without a warning"
page=$tree/share/man/man1/shuiyin.1
# The page quotes the window's Chinese labels, which only a UTF-8 locale can show.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ||
    fail "man failed: $warnings"
[[ -z $warnings ]] || fail "man warned:"$'\n'"$warnings"
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
[[ $text == *SYNOPSIS* && $text == *'shuiyin [--] [FILE]'* ]] || fail "the page has no synopsis of shuiyin [--] [FILE]"

step "all good"

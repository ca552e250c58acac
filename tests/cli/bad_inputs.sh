#!/usr/bin/env bash
# Bad inputs and mistakes: each gives one clear line and the right exit
# status, a failed picture leaves no file, and the run goes on with the rest.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start "$@"

photo good.jpg 200 120
convert -size 127x64 xc:'#A0C8FF' -type TrueColor BMP3:good.bmp
: >empty.jpg
: >empty.bmp
# Noise after two known bytes, which libjpeg's message names.
{ printf 'RI'; head -c 3000 /dev/urandom; } >random.jpg
cp good.bmp bmpdata.jpg
printf 'BM\001\002' >broken.bmp
photo big.jpg 600 400
head -c "$(($(stat -c %s big.jpg) / 2))" big.jpg >truncated.jpg
mkdir folder
cp good.jpg folder/inside.jpg
cp good.jpg picture.png
printf 'no picture\n' >notes.txt
here=$PWD

step "one run over good and bad files"
mark --text 水印测试 -o out good.jpg good.bmp empty.jpg empty.bmp random.jpg bmpdata.jpg broken.bmp truncated.jpg folder \
    picture.png notes.txt missing.jpg
expect_status 1
expect_line "empty.jpg: The file is empty."
expect_line "empty.bmp: The file is empty."
expect_line "random.jpg: Not a JPEG file: starts with 0x52 0x49."
expect_line "broken.bmp: Bitmap image is not valid."
expect_line "truncated.jpg: Premature end of JPEG file."
expect_line "notes.txt: Not a JPEG, BMP, PNG, WebP, TIFF or HEIF picture."
expect_line "missing.jpg: Cannot open file \"$here/missing.jpg\". No such file or directory."
expect_line "5 written, 7 failed, 0 kept, 0 skipped of 12 files in $(summary_seconds) s"
[[ ! -s stdout ]] || fail "shuiyin mark wrote to standard output"
# A folder without -r gives the pictures directly in it; pictures are known
# by their content and keep their names.
[[ $(find out -type f | sort | tr '\n' ' ') == "out/bmpdata.jpg out/good.bmp out/good.jpg out/inside.jpg out/picture.png " ]] ||
    fail "a failed picture left a file, or a good one was not written: $(find out -type f)"
[[ $(identify -format '%m' out/bmpdata.jpg) == BMP* && $(identify -format '%m' out/picture.png) == JPEG ]] ||
    fail "a picture's kind was taken from its name"

step "a file that cannot be read"
mkdir -p locked
cp good.jpg locked/secret.jpg
chmod 000 locked/secret.jpg
chmod 777 locked
if [[ $(id -u) -eq 0 ]]; then
    # Root reads anything; an ordinary user cannot. That user may pass
    # through the work folder.
    chmod 755 "$WORK"
    command -v setpriv >/dev/null || fail "setpriv is missing (util-linux)"
    status=0
    setpriv --reuid=65534 --regid=65534 --clear-groups "$SHUIYIN" mark --text 水印测试 -q -o locked/out locked/secret.jpg \
        >/dev/null 2>stderr || status=$?
else
    mark --text 水印测试 -q -o locked/out locked/secret.jpg
fi
expect_status 1
expect_line "locked/secret.jpg: Cannot open file \"$here/locked/secret.jpg\". Permission denied."
[[ ! -e locked/out/secret.jpg ]] || fail "an unreadable file left an output"

step "a name that is both an input and an output"
cp good.jpg a.jpg
cp good.jpg b.jpg
ln -s b.jpg a_wm.jpg
mark --text 水印测试 -q --suffix _wm a.jpg b.jpg
expect_status 1
expect_line "a.jpg: The result a_wm.jpg would replace b.jpg, which this run marks too."
mark --text 水印测试 -q -o . good.jpg
expect_status 1
expect_line "good.jpg: The result would replace this file; give --in-place to allow that."
cmp -s good.jpg folder/inside.jpg || fail "a refused run changed its input"

step "--at outside the picture: clipped as in the window, or refused when nothing is left"
mark --text 水印测试 -q --at 190,-5 -o edge good.jpg
expect_status 0
[[ -s edge/good.jpg ]] || fail "a text cut at the edge was not written"
mark --text 水印测试 -q --at 500,500 -o away good.jpg
expect_status 1
expect_line "good.jpg: The text lies outside the picture; nothing would be drawn."
[[ ! -e away ]] || fail "a picture without its text left its output folder behind"

step "a photo cut short is refused on either path after part of the result was written, and leaves nothing"
# Noise codes to several times the writers' 256 KiB pieces, so the cut is met
# long after the first piece went to the output file.
convert -size 1500x1000 xc:gray +noise Random -quality 90 -sampling-factor 2x2 noisy.jpg
head -c "$(($(stat -c %s noisy.jpg) * 3 / 4))" noisy.jpg >cut.jpg
for path in --reencode ""; do
    # shellcheck disable=SC2086 # no word for the default path
    mark --text 水印测试 -q $path -o cut cut.jpg
    expect_status 1
    [[ -z $(ls -A cut 2>/dev/null) ]] || fail "a photo cut short left a file behind: $(ls -A cut)"
done

step "a header that asks for more pixels than --max-pixels allows is refused with its size, on every path"
# The frame header of a small photo and the info header of a small BMP, made
# to claim 30000 x 20000 pixels; no room is made for them.
sof=$(LC_ALL=C grep -obUaP '\xFF\xC0' good.jpg | head -1 | cut -d: -f1)
cp good.jpg huge.jpg
printf '\x4E\x20\x75\x30' | dd of=huge.jpg bs=1 seek=$((sof + 5)) conv=notrunc status=none
cp good.bmp huge.bmp
printf '\x30\x75\x00\x00\x20\x4E\x00\x00' | dd of=huge.bmp bs=1 seek=18 conv=notrunc status=none
for path in "" --reencode; do
    # shellcheck disable=SC2086 # no word for the default path
    mark --text 水印测试 -q $path -o huge huge.jpg huge.bmp
    expect_status 1
    expect_line "huge.jpg: The picture is 30000 x 20000 pixels (600 million), more than --max-pixels allows (250 million)"
    expect_line "huge.bmp: The picture is 30000 x 20000 pixels (600 million), more than --max-pixels allows (250 million)"
    ! grep -q "Out of memory" stderr || fail "a huge header ran out of memory"
    [[ ! -e huge ]] || fail "a refused picture left its output folder behind"
done
# 200 x 120 is 24,000 pixels: refused below that, written at it.
mark --text 水印测试 -q --max-pixels 23999 -o small good.jpg
expect_status 1
expect_line "good.jpg: The picture is 200 x 120 pixels (24,000), more than --max-pixels allows (23,999)"
mark --text 水印测试 -q --max-pixels 24k -o small good.jpg
expect_status 0
for count in 0 -5 1.5M 12Q 11G M ""; do
    mark --text 水印测试 -q --max-pixels "$count" -o small good.jpg
    expect_status 2
    grep -q "^shuiyin mark: --max-pixels wants a whole number of pixels" stderr || fail "--max-pixels '$count' was taken"
done

step "--font: an installed family in any case, a font file, or a mistake naming the nearest families"
dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[[ -f $dejavu ]] || fail "$dejavu is missing (fonts-dejavu-core)"
mark -q --text 'Font check' --size 20 --font 'DejaVu Sans' -o by-name good.jpg
expect_status 0
for face in "dejavu sans" "$dejavu"; do
    mark -q --text 'Font check' --size 20 --font "$face" -o by-other good.jpg
    expect_status 0
    cmp -s by-name/good.jpg by-other/good.jpg || fail "--font '$face' did not draw with DejaVu Sans"
done
mark -q --text 'Font check' --size 20 --font 'DejaVu Serif' -o serif good.jpg
! cmp -s by-name/good.jpg serif/good.jpg || fail "the face made no difference: the comparison above proves nothing"
mark --text 水印测试 -q --font 'DejaVu Sanz' -o nofont good.jpg
expect_status 2
grep -qE "^shuiyin mark: --font: no installed face is named 'DejaVu Sanz'; the nearest are DejaVu Sans(,|$)" stderr ||
    fail "an unknown face did not name the nearest: $(cat stderr)"
expect_line "Try 'shuiyin mark --help' for more."
mark --text 水印测试 -q --font missing.ttf -o nofont good.jpg
expect_status 2
expect_line "shuiyin mark: --font: 'missing.ttf' is no font file that can be read"
[[ ! -e nofont ]] || fail "a mistake in --font wrote something"
# The window's faces: its default (not installed here), a substituted one, a generic name.
for face in Tahoma SimHei sans-serif; do
    mark --text 水印测试 -q --font "$face" -o "known-$face" good.jpg
    expect_status 0
done

step "a folder named like a picture is walked as a folder, not refused as a picture"
mkdir -p album.jpg
cp good.jpg album.jpg/inside.jpg
mark --text 水印测试 -o from-album album.jpg
expect_status 0
[[ -s from-album/inside.jpg ]] || fail "the folder album.jpg was not walked"

# A full disk and a read-only folder need a file system of their own; only
# root may mount one, and root passes over a folder's mode bits otherwise.
small_disk()
{
    [[ $(id -u) -eq 0 ]] && mkdir -p "$1" && mount -t tmpfs -o "size=$2" tmpfs "$1" 2>/dev/null
}

step "a full disk: one line for the picture, and no file left behind"
if small_disk full 64k; then
    convert -size 600x400 xc: +noise Random -quality 95 large.jpg
    mark --text 水印测试 --jobs 1 -o full large.jpg good.jpg
    found=$(find full -type f | sort | tr '\n' ' ')
    umount full
    expect_status 1
    grep -qE '^large\.jpg: Cannot write file ".*/full/large\.jpg"\. No space left on device\.$' "$WORK/stderr" ||
        { cat "$WORK/stderr" >&2; fail "no line for the full disk"; }
    [[ $found == "full/good.jpg " ]] || fail "the full disk kept a partial or temporary file: $found"
else
    echo "   (not root, or no tmpfs: a full disk is not tried)"
fi

step "a read-only output folder: one line naming the folder, and the run stops"
if small_disk readonly 1m; then
    mount -o remount,ro readonly
    mark --text 水印测试 --jobs 1 -o readonly/out good.jpg good.bmp
    umount readonly
    expect_status 1
    [[ $(grep -c . "$WORK/stderr") -eq 2 ]] || { cat "$WORK/stderr" >&2; fail "not one line for the folder"; }
    grep -qE "^good\.jpg: Cannot create folder \"$WORK/readonly/out\"\. Read-only file system\.$" "$WORK/stderr" ||
        { cat "$WORK/stderr" >&2; fail "no line naming the read-only folder"; }
else
    echo "   (not root, or no tmpfs: a read-only file system is not tried)"
fi

step "walking folders with -r; --no-clobber keeps what is there"
mark --text 水印测试 -q -r -o tree folder
expect_status 0
[[ -s tree/inside.jpg ]] || fail "-r did not mark folder/inside.jpg"
printf 'old' >tree/inside.jpg
mark --text 水印测试 -r --no-clobber -o tree folder
expect_status 0
expect_line "0 written, 0 failed, 1 kept, 0 skipped of 1 file in $(summary_seconds) s"
[[ $(cat tree/inside.jpg) == old ]] || fail "--no-clobber replaced an output"

step "mistakes in the arguments"
mark good.jpg
expect_status 2
expect_line "shuiyin mark: say where the results go: -o FOLDER, --suffix TEXT or --in-place"
mark --text 水印测试 --opacity 120 -o x good.jpg
expect_status 2
[[ ! -e x ]] || fail "a mistake in the arguments wrote something"
# No text of its own: the window's start text on a library is never what was meant.
mark -o x good.jpg
expect_status 2
expect_line "shuiyin mark: say what to write: --text TEXT or --logo FILE, as in"
[[ ! -e x ]] || fail "a run without --text wrote something"

step "--help and --version, with and without mark"
for args in "--help" "mark --help"; do
    # shellcheck disable=SC2086
    "$SHUIYIN" $args >help.txt || fail "shuiyin $args failed"
    grep -q '^Usage: shuiyin' help.txt || fail "shuiyin $args printed no usage"
done
for args in "--version" "mark --version"; do
    # shellcheck disable=SC2086
    [[ $("$SHUIYIN" $args) =~ ^shuiyin\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "shuiyin $args printed no version"
done

step "no display is needed, whatever platform the environment names"
QT_QPA_PLATFORM=xcb mark --text 水印测试 -q -o nodisplay good.jpg
expect_status 0
[[ -s nodisplay/good.jpg ]] || fail "without a display nothing was written"

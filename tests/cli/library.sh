#!/usr/bin/env bash
# A run over a photo library as people keep one: every file accounted for in
# the summary, pictures known by their content, hidden names and links, lists
# of names, dry runs, pipes, re-runs, and names that would break a line.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start "$@"

# expect_files FOLDER NAME...: FOLDER holds exactly these files (and links), in name order.
expect_files()
{
    local folder=$1 found
    shift
    found=$(cd "$folder" && find . \( -type f -o -type l \) -printf '%P\0' | LC_ALL=C sort -z | tr '\0' ' ')
    [[ $found == "$* " ]] || fail "$folder holds '$found', not '$* '"
}

summary() { expect_line "$1 in $(summary_seconds) s"; }

mkdir -p lib/sub lib/.thumbnails
photo lib/IMG_1.JPG 160 120
cp lib/IMG_1.JPG lib/shot.jpe
cp lib/IMG_1.JPG lib/noext
cp lib/IMG_1.JPG lib/jpeg.bmp
convert -size 96x64 xc:'#A0C8FF' -type TrueColor BMP3:lib/bmp.jpg
printf 'shopping list\n' >lib/notes.txt
cp lib/IMG_1.JPG lib/._IMG_1.JPG
cp lib/IMG_1.JPG lib/.thumbnails/t.jpg
cp lib/IMG_1.JPG lib/sub/deep.jpg

step "a folder without -r: the pictures directly in it, by content, under their own names"
mark --text 水印测试 -o out lib
expect_status 0
summary "5 written, 0 failed, 0 kept, 3 skipped of 8 files"
expect_files out IMG_1.JPG bmp.jpg jpeg.bmp noext shot.jpe
for name in IMG_1.JPG jpeg.bmp noext shot.jpe; do
    [[ $(identify -format '%m' "out/$name") == JPEG ]] || fail "out/$name is not a JPEG"
done
[[ $(identify -format '%m' out/bmp.jpg) == BMP* ]] || fail "out/bmp.jpg is not a BMP"

step "-r also walks subfolders; --hidden takes hidden names too"
mark --text 水印测试 -r -o out-r lib
expect_status 0
summary "6 written, 0 failed, 0 kept, 3 skipped of 9 files"
expect_files out-r IMG_1.JPG bmp.jpg jpeg.bmp noext shot.jpe sub/deep.jpg
mark --text 水印测试 -r --hidden -o out-h lib
summary "8 written, 0 failed, 0 kept, 1 skipped of 9 files"
expect_files out-h ._IMG_1.JPG .thumbnails/t.jpg IMG_1.JPG bmp.jpg jpeg.bmp noext shot.jpe sub/deep.jpg

step "--exclude, matched below the folder given"
mark --text 水印测试 -r --exclude '*.bmp' --exclude sub --exclude 'shot.*' -o out-x lib
summary "3 written, 0 failed, 0 kept, 6 skipped of 9 files"
expect_files out-x IMG_1.JPG bmp.jpg noext

step "combined short options"
mark --text 水印测试 -rqj2 -o out-q lib
expect_status 0
[[ ! -s stderr ]] || fail "-rqj2 was not quiet: $(cat stderr)"
expect_files out-q IMG_1.JPG bmp.jpg jpeg.bmp noext shot.jpe sub/deep.jpg

step "every link is marked under its own name, and a loop is one failure"
mkdir links
cp lib/IMG_1.JPG links/photo.jpg
ln links/photo.jpg links/hard.jpg
for i in $(seq 1 200); do ln -s photo.jpg "links/soft$i.jpg"; done
mark --text 水印测试 -q -j2 -o out-l links
expect_status 0
[[ $(find out-l -type f | wc -l) -eq 202 ]] || fail "202 names gave $(find out-l -type f | wc -l) results"
mkdir -p loop/in
cp lib/IMG_1.JPG loop/in/a.jpg
ln -s .. loop/in/up
ln -s self.jpg loop/self.jpg
timeout 60 "$SHUIYIN" mark --text 水印测试 -r -o out-loop loop >stdout 2>stderr && status=0 || status=$?
expect_status 1
expect_line "loop/in/up: Too many levels of symbolic links: the link leads back to a folder above it."
expect_line "loop/self.jpg: Cannot open file \"$PWD/loop/self.jpg\". Too many levels of symbolic links."
summary "1 written, 2 failed, 0 kept, 0 skipped of 3 files"

step "--files-from with -0 reads what find -print0 writes; names that break lines are quoted"
cp lib/IMG_1.JPG $'lib/two\nlines.jpg'
: >$'lib/empty\nline.jpg'
: >$'lib/bad\xffbyte.jpg'
find lib -maxdepth 1 -name '*.jpg' -print0 >list0
mark --text 水印测试 -0 --files-from - -o out-0 <list0
expect_status 1
expect_line "'lib/empty'$'\\n''line.jpg': The file is empty."
expect_line "'lib/bad'$'\\377''byte.jpg': The file is empty."
summary "2 written, 2 failed, 0 kept, 0 skipped of 4 files"
[[ $(wc -l <stderr) -eq 3 ]] || fail "two failures and a summary took $(wc -l <stderr) lines: $(cat stderr)"
expect_files out-0 bmp.jpg $'two\nlines.jpg'
rm $'lib/empty\nline.jpg' $'lib/bad\xffbyte.jpg'

step "--dry-run lists what would be written, on standard output, and writes nothing"
mark --text 水印测试 -n -r -o out-n lib
expect_status 0
[[ ! -e out-n ]] || fail "--dry-run wrote $(find out-n)"
grep -qxF "lib/sub/deep.jpg -> out-n/sub/deep.jpg" stdout || fail "no dry-run line in: $(cat stdout)"
grep -qxF "'lib/two'$'\\n''lines.jpg' -> 'out-n/two'$'\\n''lines.jpg'" stdout || fail "a name broke its line"
[[ $(wc -l <stdout) -eq 7 ]] || fail "--dry-run listed $(wc -l <stdout) pictures, not 7"
grep -qxE '7 written, 0 failed, 0 kept, 3 skipped of 10 files in [0-9.]+ s \(dry run: nothing written\)' stderr ||
    fail "no dry-run summary in: $(cat stderr)"

step "-v lists each picture written on standard output"
mark --text 水印测试 -v -o out-v lib/IMG_1.JPG lib/notes.txt
expect_status 1
[[ $(cat stdout) =~ ^"lib/IMG_1.JPG -> out-v/IMG_1.JPG ("(patch|patch, tables extended|patch, codes moved|recode)")"$ ]] ||
    fail "-v listed: $(cat stdout)"

step "-v names how each picture was written"
djpeg lib/IMG_1.JPG | cjpeg -quality 90 >standard.jpg
mark --text 水印测试 -v -o out-how standard.jpg lib/bmp.jpg
expect_status 0
grep -qxF "standard.jpg -> out-how/standard.jpg (patch)" stdout || fail "standard tables: $(cat stdout)"
grep -qxF "lib/bmp.jpg -> out-how/bmp.jpg (bmp)" stdout || fail "a BMP: $(cat stdout)"
mark --text 水印测试 -v --reencode -o out-how --suffix -again standard.jpg
grep -qxF "standard.jpg -> out-how/standard-again.jpg (re-encoded)" stdout || fail "--reencode: $(cat stdout)"
mark --text PROOF --tile -v -o out-t lib/IMG_1.JPG
expect_status 0
expect_line "shuiyin mark: --tile covers most of each picture, so JPEGs are encoded again whole (quality 90) instead of keeping the blocks beside the mark"

step "a lone - reads standard input and writes standard output"
mark --text '© Shop' -o ref lib/IMG_1.JPG lib/bmp.jpg
status=0
"$SHUIYIN" mark -q --text '© Shop' - <lib/IMG_1.JPG >piped.jpg 2>stderr || status=$?
expect_status 0
cmp -s piped.jpg ref/IMG_1.JPG || fail "the pipe's JPEG is not what a file gives"
"$SHUIYIN" mark -q --text '© Shop' - <lib/bmp.jpg >piped.bmp 2>stderr || status=$?
cmp -s piped.bmp ref/bmp.jpg || fail "the pipe's BMP is not what a file gives"
"$SHUIYIN" mark --text '© Shop' - <lib/notes.txt >piped.txt 2>stderr || status=$?
expect_status 1
expect_line "-: Not a JPEG, BMP, PNG, WebP, TIFF or HEIF picture."
[[ ! -s piped.txt ]] || fail "a refused picture wrote to standard output"

step "a re-run with --suffix keeps its earlier results"
mkdir sfx
cp lib/IMG_1.JPG sfx/a.jpg
cp lib/IMG_1.JPG sfx/b.jpg
mark --text 水印测试 --suffix _wm sfx
summary "2 written, 0 failed, 0 kept, 0 skipped of 2 files"
mark --text 水印测试 --no-clobber --suffix _wm sfx
summary "0 written, 0 failed, 4 kept, 0 skipped of 4 files"
mark --text 水印测试 --suffix _wm sfx/*.jpg
summary "2 written, 0 failed, 2 kept, 0 skipped of 4 files"
expect_files sfx a.jpg a_wm.jpg b.jpg b_wm.jpg

step "--in-place with --no-clobber is a mistake"
mark --text 水印测试 --in-place --no-clobber lib
expect_status 2

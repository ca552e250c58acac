#!/usr/bin/env bash
# A run stopped part-way, by SIGINT, SIGTERM or SIGHUP or by a closed pipe:
# it ends with the signal's status, says what it did, leaves no temporary
# file, and every result it leaves is whole. An output folder that cannot be
# made stops a run too, with one line.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start "$@"

# Noise compresses badly: large files, slow to code again, so a run of them
# is caught with its temporary files open.
mkdir -p in
convert -size 3000x2000 xc:gray +noise Random -quality 92 in/p1.jpg
for i in 2 3 4; do cp in/p1.jpg "in/p$i.jpg"; done
: >in/p0_empty.jpg
: >in/p2_empty.jpg

step "an uninterrupted run gives the reference"
mark --text 水印测试 -q --jobs 1 --reencode -o ref in/p[1-4].jpg
expect_status 0

# Every result in FOLDER is the reference's, byte for byte, or absent; no
# temporary file is anywhere in the work folder.
expect_whole_or_absent()
{
    local leftovers result
    leftovers=$(find . -name '.*.jpg.*')
    [[ -z $leftovers ]] || fail "temporary files were left: $leftovers"
    for result in "$1"/*; do
        [[ -e $result ]] || continue
        cmp -s "$result" "ref/$(basename "$result")" || fail "$result is not a whole result"
    done
}

# Waits until a temporary file of a result exists in FOLDER, the run PID still going.
await_temporary()
{
    local tries
    for tries in $(seq 1 3000); do
        compgen -G "$1/.*.jpg.*" >/dev/null && return 0
        kill -0 "$2" 2>/dev/null || fail "the run ended before it wrote anything"
        sleep 0.01
    done
    fail "no temporary file appeared in $1"
}

# Background commands of a script ignore SIGINT unless job control is on.
set -m
for signal in INT TERM HUP; do
    step "SIG$signal in the middle of a run"
    number=$(kill -l "$signal")
    status=0
    "$SHUIYIN" mark --text 水印测试 --jobs 1 --reencode -o "out_$signal" in/p[1-4].jpg 2>"$WORK/stderr" & run=$!
    await_temporary "out_$signal" "$run"
    kill "-$signal" "$run"
    wait "$run" || status=$?
    expect_status $((128 + number))
    grep -qE '^[0-3] written, 0 failed, 0 kept, 0 skipped of 4 files in [0-9.]+ s$' "$WORK/stderr" ||
        { cat "$WORK/stderr" >&2; fail "no summary line"; }
    expect_whole_or_absent "out_$signal"
    [[ ! -e out_$signal/p4.jpg ]] || fail "the run went on after SIG$signal"
done

step "a SIGHUP ignored from the start, as under nohup, stays ignored"
status=0
(
    trap '' HUP
    exec "$SHUIYIN" mark --text 水印测试 -q --jobs 1 --reencode -o out_nohup in/p1.jpg in/p2.jpg
) & run=$!
await_temporary out_nohup "$run"
kill -HUP "$run"
wait "$run" || status=$?
expect_status 0
cmp -s out_nohup/p2.jpg ref/p2.jpg || fail "the run under nohup did not finish its pictures"

step "an in-place run stopped and started again marks every picture once"
mkdir -p alone again
cp in/p[1-4].jpg alone/
cp in/p[1-4].jpg again/
mark --text 水印测试 -q --jobs 1 --reencode --in-place alone/p[1-4].jpg
expect_status 0
status=0
"$SHUIYIN" mark --text 水印测试 -q --jobs 1 --reencode --in-place again/p[1-4].jpg & run=$!
# Stopped with the first picture done and the second under way.
until cmp -s again/p1.jpg alone/p1.jpg; do
    kill -0 "$run" 2>/dev/null || fail "the run ended before it was stopped"
    sleep 0.01
done
await_temporary again "$run"
kill -TERM "$run"
wait "$run" || status=$?
expect_status 143
done_before=0
for picture in again/p[1-4].jpg; do
    cmp -s "$picture" "alone/$(basename "$picture")" && done_before=$((done_before + 1))
done
[[ $done_before -ge 1 && $done_before -lt 4 ]] || fail "$done_before pictures were marked before the stop"
mark --text 水印测试 --jobs 1 --reencode --in-place again/p[1-4].jpg
expect_status 0
expect_line "$((4 - done_before)) written, 0 failed, $done_before kept, 0 skipped of 4 files in $(summary_seconds) s"
for picture in again/p[1-4].jpg; do
    cmp -s "$picture" "alone/$(basename "$picture")" || fail "$picture was not marked exactly once"
done
[[ -z $(find . -name '.*.jpg.*') ]] || fail "temporary files were left: $(find . -name '.*.jpg.*')"
set +m

step "a closed standard error stops the run at its next line"
echo 0 >piped.status
{ "$SHUIYIN" mark --text 水印测试 --jobs 1 --reencode -o piped in/p0_empty.jpg in/p1.jpg in/p2_empty.jpg in/p3.jpg 2>&1 ||
    echo $? >piped.status; } | head -1 >head.out
status=$(cat piped.status)
[[ $status -eq 141 ]] || fail "exit status $status, not 141"
grep -qF 'p0_empty.jpg' head.out || fail "the first line was not the first failure: $(cat head.out)"
expect_whole_or_absent piped
[[ ! -e piped/p3.jpg ]] || fail "the run went on after its standard error was closed"

step "an output folder that cannot be made stops the run with one line"
: >blocker
mark --text 水印测试 --jobs 1 -o blocker/out in/p0_empty.jpg in/p1.jpg in/p2.jpg in/p3.jpg
expect_status 1
[[ $(wc -l <"$WORK/stderr") -eq 3 ]] || { cat "$WORK/stderr" >&2; fail "not one line for the folder"; }
grep -qE "^in/p1\.jpg: Cannot create folder \"$WORK/blocker/out\"\. Not a directory\.$" "$WORK/stderr" ||
    { cat "$WORK/stderr" >&2; fail "no line naming the folder"; }
grep -qE '^0 written, 2 failed, 0 kept, 0 skipped of 4 files in [0-9.]+ s$' "$WORK/stderr" ||
    { cat "$WORK/stderr" >&2; fail "no summary line"; }

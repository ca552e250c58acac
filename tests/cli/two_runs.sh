#!/usr/bin/env bash
# Two runs writing into one folder at once: every result is whole and the
# same as a run alone would write, and no temporary file is left behind.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start "$@"

mkdir -p in
photo in/p00.jpg 320 240
for i in $(seq 1 29); do
    convert in/p00.jpg -fill "rgb($((i * 8)),90,140)" -draw "rectangle $i,$i $((i + 60)),$((i + 40))" \
        -quality 90 "in/p$(printf %02d "$i").jpg"
done

step "one run alone gives the reference"
mark --text 水印测试 -q -o alone in/*.jpg
expect_status 0

step "two runs into one folder at once, the second in the reverse order"
status_a=0 status_b=0
"$SHUIYIN" mark --text 水印测试 -q --jobs 2 -o shared in/*.jpg 2>a.err & a=$!
# shellcheck disable=SC2046
"$SHUIYIN" mark --text 水印测试 -q --jobs 2 -o shared $(printf '%s\n' in/*.jpg | sort -r) 2>b.err & b=$!
wait "$a" || status_a=$?
wait "$b" || status_b=$?
[[ $status_a -eq 0 && $status_b -eq 0 ]] || { cat a.err b.err >&2; fail "exit statuses $status_a and $status_b"; }

for result in alone/*.jpg; do
    cmp -s "$result" "shared/$(basename "$result")" || fail "shared/$(basename "$result") is not what a run alone writes"
done
[[ $(find shared -name '.*' | wc -l) -eq 0 ]] || fail "temporary files were left: $(find shared -name '.*')"
[[ $(find shared -type f | wc -l) -eq 30 ]] || fail "shared holds $(find shared -type f | wc -l) files, not 30"

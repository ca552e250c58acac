#!/usr/bin/env bash
# Times our hexadecimal dump and restore against xxd on the same bytes, in one
# run, each as a whole process (read the file, convert, write the file).
#
#   bench/hex_vs_xxd.sh [bench_hex program] [size in bytes]
#
# The program defaults to build-hex-rel/bench/bench_hex (a Release build);
# the size to 7,800,000 bytes, a 24-megapixel JPEG file (15.6 M digits).
# Uses hyperfine when installed, otherwise the best of a few timed runs.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build-hex-rel/bench/bench_hex}
size=${2:-7800000}
runs=${RUNS:-10}

if [ ! -x "$tool" ]; then
  echo "no program at $tool; build it first:" >&2
  echo "  cmake -S $here -B $here/build-hex-rel -DCMAKE_BUILD_TYPE=Release && cmake --build $here/build-hex-rel --target bench_hex" >&2
  exit 1
fi
command -v xxd >/dev/null || { echo "xxd is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c "$size" /dev/urandom > "$work/in.bin"

# Both tools must agree before their speed means anything. xxd writes lower
# case in lines of 60 digits; our text is one unbroken upper-case run.
"$tool" dump "$work/in.bin" "$work/ours.hex"
xxd -p "$work/in.bin" > "$work/xxd.hex"
cmp <(tr -d '\n' < "$work/xxd.hex" | tr 'a-f' 'A-F') "$work/ours.hex"
"$tool" restore "$work/ours.hex" "$work/ours.bin"
xxd -r -p "$work/ours.hex" > "$work/xxd.bin"
cmp "$work/in.bin" "$work/ours.bin"
cmp "$work/in.bin" "$work/xxd.bin"
echo "same bytes and digits from both tools ($size bytes, $((2 * size)) digits)"

dump_ours="$tool dump $work/in.bin $work/out.hex"
dump_xxd="xxd -p $work/in.bin $work/out.hex"
restore_ours="$tool restore $work/ours.hex $work/out.bin"
restore_xxd="xxd -r -p $work/ours.hex $work/out.bin"

if command -v hyperfine >/dev/null; then
  # -N: no shell in between; every command names its own output file, which
  # is removed before each run (xxd -r would otherwise overwrite it in place).
  hyperfine -N --warmup 1 --runs "$runs" --prepare "rm -f $work/out.hex" \
    -n "dump (ours)" "$dump_ours" -n "dump (xxd -p)" "$dump_xxd"
  hyperfine -N --warmup 1 --runs "$runs" --prepare "rm -f $work/out.bin" \
    -n "restore (ours)" "$restore_ours" -n "restore (xxd -r -p)" "$restore_xxd"
else
  best() {
    local name=$1 command=$2 best_ms=
    for _ in $(seq "$runs"); do
      local start end ms
      rm -f "$work/out.hex" "$work/out.bin"
      start=$(date +%s%N)
      $command
      end=$(date +%s%N)
      ms=$(((end - start) / 1000000))
      if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    done
    printf '%-22s best of %d: %6d ms\n' "$name" "$runs" "$best_ms"
  }
  best "dump (ours)" "$dump_ours"
  best "dump (xxd -p)" "$dump_xxd"
  best "restore (ours)" "$restore_ours"
  best "restore (xxd -r -p)" "$restore_xxd"
fi

#!/usr/bin/env bash
# Instructions that each kernel of the structural pass executes on aarch64,
# counted under qemu-user: the library cross-built with
# tools/aarch64-linux-gnu.cmake, a static driver (kernel_instructions.cpp)
# run with one instruction per translation block (-singlestep), and the
# blocks logged (-d exec) only inside the functions of the kernel's own
# source file (-dfilter over their addresses from the symbol table), so the
# driver, the loader and the C library are not counted. The timing of an
# emulator says nothing of a real CPU; these counts are what it can show.
#
#   bash bench/kernel_instructions.sh [WORK]     (default build/kernel-instructions)
# Inputs: the first 200,000 bytes of the file-list vectors (mostly ASCII)
# and 200,000 bytes of file objects whose titles are mostly non-ASCII.
# Needs g++-aarch64-linux-gnu and qemu-user-static (Debian).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${1:-$root/build/kernel-instructions}"
mkdir -p "$work"

cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/tools/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DVESPATIL_BUILD_PYTHON_MODULE=OFF >/dev/null
cmake --build "$work/build" --target vespatil_json >/dev/null
driver="$work/kernel_instructions"
aarch64-linux-gnu-g++ -std=c++20 -O2 -g -static -I"$root" "$root/bench/kernel_instructions.cpp" \
  "$work/build/json/libvespatil_json.a" -o "$driver"

head -c 200000 "$root/tests/data/vectors/filelist-vectors.jsonl" >"$work/vectors-200k.json"
python3 - "$work/non-ascii-200k.json" <<'PY'
import json, random, sys
random.seed(20261231)
words = ["Ελληνικά", "κείμενο", "文件", "标题", "файл", "название", "café", "naïve",
         "日本語", "テキスト", "résumé", "Ärger", "📎", "data", "report"]
lines, size, i = [], 0, 0
while size < 200000:
    item = {"name": f"file{i}.pdf",
            "title": {"el": " ".join(random.choice(words) for _ in range(6)),
                      "zh": " ".join(random.choice(words) for _ in range(4))},
            "size": random.randint(1, 10**9)}
    line = json.dumps(item, ensure_ascii=False)
    lines.append(line)
    size += len(line.encode()) + 1
    i += 1
open(sys.argv[1], "wb").write("\n".join(lines).encode()[:200000])
PY

qemu=(qemu-aarch64-static)
mapfile -t kernels < <("${qemu[@]}" "$driver" --list)
printf '| kernel | input | blocks | instructions | a block |\n|---|---|---:|---:|---:|\n'
for kernel in "${kernels[@]}"; do
  # The kernel's functions: text symbols defined in its source file.
  ranges="$(aarch64-linux-gnu-nm -l -S --defined-only "$driver" |
    awk -v file="/json/structural_$kernel.cpp:" '($3 == "t" || $3 == "T") && index($5, file) {
      printf "%s0x%s+0x%s", (n++ ? "," : ""), $1, $2 }')"
  [[ -n "$ranges" ]] || { echo "no functions of structural_$kernel.cpp in $driver" >&2; exit 1; }
  for input in vectors-200k non-ascii-200k; do
    file="$work/$input.json"
    blocks=$(( $(stat -c %s "$file") / 64 + 1 ))
    count="$("${qemu[@]}" -singlestep -d nochain,exec -dfilter "$ranges" -D /dev/stdout \
      "$driver" "$kernel" "$file" | grep -c '^Trace')"
    printf '| %s | %s | %d | %d | %.1f |\n' "$kernel" "$input" "$blocks" "$count" \
      "$(awk -v c="$count" -v b="$blocks" 'BEGIN { print c / b }')"
  done
done

#!/usr/bin/env bash
# Grows the committed fuzz corpus (fuzz/corpus/NAME): builds the fuzzers, runs
# each from its corpus and seeds, then merges the corpus, the seeds and the new
# inputs into a fresh folder that replaces the corpus, so it stays minimal.
# Stops at the first crash, leak, timeout or failed property and names the input.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tools/grow_fuzz_corpus.sh [options] [-- libFuzzer flags...]
  --seconds N    fuzz each fuzzer for N seconds (default 600); 0 only merges
  --target NAME  json, coerce, render or lines; repeat for several (default: all)
  --jobs N       fuzzing processes per fuzzer, run in parallel (default: cores)
  --build DIR    build folder (default: build/fuzz)
  --work DIR     scratch folder: new inputs, logs, crash inputs
                 (default: fuzz/corpus-work)
  --add DIR      also merge DIR/NAME, a corpus grown elsewhere, into each corpus
Flags after -- go to every fuzzing run (e.g. -max_len=16384).
EOF
}

source "$(dirname "${BASH_SOURCE[0]}")/fuzz_common.sh"
root="$fuzz_root"
seconds=600 jobs="$(nproc)" build="$root/build/fuzz" work="$root/fuzz/corpus-work" add=""
names=() extra=()
while (($#)); do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --target) names+=("$2"); shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --add) add="$(cd "$2" && pwd)"; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    --) shift; extra=("$@"); break ;;
    *) usage >&2; exit 2 ;;
  esac
done
((${#names[@]})) || names=("${fuzz_names[@]}")
for name in "${names[@]}"; do
  [[ " ${fuzz_names[*]} " == *" $name "* ]] || { echo "no fuzzer named '$name'" >&2; exit 2; }
done
[[ "$seconds" =~ ^[0-9]+$ && "$jobs" =~ ^[1-9][0-9]*$ ]] || { usage >&2; exit 2; }

# The sanitizer settings of the test command, so what fails there fails here.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:halt_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

mkdir -p "$work/artifacts"
work="$(cd "$work" && pwd)"
artifacts="$work/artifacts"

# Inputs libFuzzer wrote to the artifact folder since the marker file was touched.
new_artifacts() {
  find "$artifacts" -type f -newer "$work/marker" \
    \( -name '*crash-*' -o -name '*leak-*' -o -name '*timeout-*' -o -name '*oom-*' \) | sort
}

# Names each new failing input, the lines of the log that explain it and how to
# rerun it; exits.
report_failure() {
  local name="$1" fuzzer="$2" log found
  shift 2
  found="$(new_artifacts)"
  echo "$name: the fuzzer failed" >&2
  # The first log with a report; the other jobs' logs tell the same or nothing.
  for log in "$@"; do
    [[ -f "$log" ]] && grep -q -E "PROPERTY FAILED|ERROR" "$log" || continue
    echo "from $log:" >&2
    grep -E "PROPERTY FAILED|ERROR|runtime error|SUMMARY|Test unit written" "$log" | head -20 >&2
    break
  done
  if [[ -n "$found" ]]; then
    echo "failing input(s), kept in $artifacts:" >&2
    sed 's/^/  /' <<<"$found" >&2
    echo "rerun one with: $fuzzer $(head -1 <<<"$found")" >&2
  fi
  exit 1
}

# Fuzzes NAME for $seconds with $jobs processes; new inputs go to $work/NAME/found.
# libFuzzer's job mode lets the other jobs run on after one fails, so the
# artifact folder is watched and the whole process group ended on the first one.
fuzz_one() {
  local name="$1" fuzzer="$build/fuzz/$1_fuzzer" dir="$work/$1" pid status=0
  rm -rf "$dir" && mkdir -p "$dir/found"
  echo "$name: fuzzing for ${seconds}s with $jobs job(s); logs in $dir"
  touch "$work/marker"
  (cd "$dir" && exec setsid "$fuzzer" "${fuzz_flags[@]}" -max_total_time="$seconds" \
    -jobs="$jobs" -workers="$jobs" -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "${extra[@]}" \
    "$dir/found" "$root/fuzz/corpus/$name" "$root/fuzz/seeds/$name" >"$dir/run.log" 2>&1) &
  pid=$!
  trap 'kill -TERM -- -'"$pid"' 2>/dev/null || true' EXIT
  while kill -0 "$pid" 2>/dev/null; do
    if [[ -n "$(new_artifacts)" ]]; then
      sleep 2 # let the failing job finish its report
      kill -TERM -- "-$pid" 2>/dev/null || true
      break
    fi
    sleep 2
  done
  wait "$pid" || status=$?
  trap - EXIT
  if ((status != 0)) || [[ -n "$(new_artifacts)" ]]; then
    report_failure "$name" "$fuzzer" "$dir"/fuzz-*.log "$dir/run.log"
  fi
  grep -h -E "stat::number_of_executed_units" "$dir"/fuzz-*.log |
    awk -v name="$name" '{ runs += $2 } END { print name ": " runs + 0 " inputs run" }'
}

# Merges the corpus, the seeds, the new inputs and --add's folder into a fresh
# folder, which then replaces the corpus. The merge keeps the smallest inputs
# that together reach every edge; with hit counts as features too
# (-use_counters=1) it would keep about five times as many files.
merge_one() {
  local name="$1" fuzzer="$build/fuzz/$1_fuzzer" dir="$work/$1"
  local corpus="$root/fuzz/corpus/$name" fresh="$work/$1/merged" old
  local inputs=("$corpus" "$root/fuzz/seeds/$name")
  [[ -d "$dir/found" ]] && inputs+=("$dir/found")
  [[ -n "$add" && -d "$add/$name" ]] && inputs+=("$add/$name")
  mkdir -p "$corpus" && rm -rf "$fresh" && mkdir -p "$fresh"
  old="$(fuzz_size "$corpus")"
  touch "$work/marker"
  if ! (cd "$dir" && "$fuzzer" "${fuzz_flags[@]}" -merge=1 -use_counters=0 \
    -artifact_prefix="$artifacts/$name-" "$fresh" "${inputs[@]}" >"$dir/merge.log" 2>&1) ||
    [[ -n "$(new_artifacts)" ]]; then
    report_failure "$name" "$fuzzer" "$dir/merge.log"
  fi
  rm -rf "$corpus" && mv "$fresh" "$corpus"
  echo "$name corpus: $(fuzz_size "$corpus") (was $old)"
}

echo "building the fuzzers in $build"
fuzz_build "$build" "$jobs"
for name in "${names[@]}"; do
  mkdir -p "$work/$name"
  rm -rf "$work/$name/found"
  ((seconds == 0)) || fuzz_one "$name"
  merge_one "$name"
done
echo "corpus in total: $(fuzz_size "$root/fuzz/corpus")"

# Sourced by tools/run_all_tests.sh and tools/grow_fuzz_corpus.sh: how the
# fuzzers are built, their names, and the flags every run of them gets.

fuzz_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fuzz_names=(json coerce render lines)
fuzz_flags=(-dict="$fuzz_root/fuzz/json.dict" -timeout=20)

# fuzz_build BUILD JOBS: configures BUILD for clang + libFuzzer and builds the
# fuzzers in it (BUILD/fuzz/NAME_fuzzer).
fuzz_build() {
  cmake -S "$fuzz_root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVESPATIL_BUILD_FUZZERS=ON -DVESPATIL_BUILD_PYTHON_MODULE=OFF \
    -DVESPATIL_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build "$1" -j "$2" --target "${fuzz_names[@]/%/_fuzzer}"
}

# fuzz_size DIR: "N files, B bytes" for the files in DIR.
fuzz_size() {
  local files bytes
  files="$(find "$1" -type f | wc -l)"
  bytes="$(find "$1" -type f -printf '%s\n' | awk '{ total += $1 } END { print total + 0 }')"
  echo "$files files, $bytes bytes"
}

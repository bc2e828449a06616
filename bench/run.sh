#!/usr/bin/env bash
# Runs the benchmark from a fresh checkout: installs what it needs, installs the
# package into a virtual environment, builds the driver, writes the corpora and
# runs every implementation on them.
#
#   bash bench/run.sh                 full run (7 rounds), results in build/bench/,
#                                     the scaling plot in bench/scaling.png
#   bash bench/run.sh --smoke         tiny corpora, one round: checks that it all
#                                     builds and runs and that the peers agree
#   options: --rounds N   --seed N   --wheel FILE (install this wheel instead of
#            building the package)   --work DIR (default build/bench)
#            --big (also the JSON Lines peak-memory row over a 1 GB input)
# Environment: PYTHON (default python3) is the interpreter the venv and the
# driver use; VESPATIL_BENCH_LINES_BIG=1 is the same as --big.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$root/build/bench"
smoke=0
rounds=7
seed=""
wheel=""
big=()
while (($#)); do
  case "$1" in
    --smoke) smoke=1 ;;
    --big) big=(--big) ;;
    --rounds) rounds="$2"; shift ;;
    --seed) seed="$2"; shift ;;
    --wheel) wheel="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift ;;
    --work) work="$2"; shift ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
warmup=1
if ((smoke)); then rounds=1; warmup=0; fi
python="$(command -v "${PYTHON:-python3}")"
python="$("$python" -c 'import sys; print(sys.executable)')"
mkdir -p "$work"

stage() { printf '\n=== bench: %s ===\n' "$*"; }

stage "system packages"
if ! dpkg-query -W -f='${Status}' libsimdjson-dev 2>/dev/null | grep -q "install ok installed"; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libsimdjson-dev >/dev/null
fi
echo "libsimdjson-dev present"

stage "virtual environment"
venv="$work/venv"
[[ -x "$venv/bin/python" ]] || "$python" -m venv "$venv"
pip=("$venv/bin/python" -m pip install -q --disable-pip-version-check)
# The peers are optional: without one the driver reports it as skipped.
for peer in orjson msgspec; do
  "$venv/bin/python" -c "import $peer" 2>/dev/null || "${pip[@]}" "$peer" ||
    echo "warning: could not install $peer; its peer will be skipped" >&2
done
# The scaling section's plot and Dask rows; the smoke run goes without them
# (they are drawn and run when present).
if ((!smoke)); then
  for extra in matplotlib dask distributed; do
    "$venv/bin/python" -c "import $extra" 2>/dev/null || "${pip[@]}" "$extra" ||
      echo "warning: could not install $extra; the scaling section goes without it" >&2
  done
fi
if [[ -n "$wheel" ]]; then
  "${pip[@]}" --force-reinstall --no-deps "$wheel"
else
  "${pip[@]}" --force-reinstall --no-deps "$root"
fi
site_dirs=()
while IFS= read -r dir; do site_dirs+=(--site-dir "$dir"); done < <(
  "$venv/bin/python" -c 'import sysconfig; p = sysconfig.get_paths(); print(p["purelib"]); print(p["platlib"]) if p["platlib"] != p["purelib"] else None')
"$venv/bin/python" -c 'import vespatil_filelist, sys; print("package from", vespatil_filelist.__file__)'

stage "driver"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root" -B "$work/cmake" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DVESPATIL_BUILD_BENCH=ON -DVESPATIL_BUILD_TESTS=OFF -DVESPATIL_WARNINGS_AS_ERRORS=ON \
  -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$work/cmake" --target filelist_bench -j "$(nproc)"

stage "corpora"
corpus="$work/corpus"
generate=("$venv/bin/python" "$root/bench/generate_corpus.py")
[[ -n "$seed" ]] && generate+=(--seed "$seed")
if ((smoke)); then
  corpus="$work/corpus-tiny"
  generate+=(--tiny)
fi
"${generate[@]}" --out "$corpus"

stage "run ($rounds round(s))"
# The timing is never a test: the exit status only says whether everything ran
# and whether the Python peers produced the library's bytes.
set +e
"$work/cmake/bench/filelist_bench" --corpus-dir "$corpus" --rounds "$rounds" --warmup "$warmup" \
  --peers-dir "$root/bench" "${site_dirs[@]}" --markdown "$work/results.md" |
  tee "$work/results.txt"
status="${PIPESTATUS[0]}"
set -e
echo "results: $work/results.txt and $work/results.md"

stage "JSON Lines: command line and batch module"
set +e
lines_sizes=()
((smoke)) && lines_sizes=(--repeat-bytes 1000000 --start-up-runs 3)
"$venv/bin/python" "$root/bench/lines_bench.py" --corpus-dir "$corpus" --rounds "$rounds" \
  --warmup "$warmup" --driver "$work/cmake/bench/filelist_bench" "${site_dirs[@]}" \
  --markdown "$work/lines.md" "${lines_sizes[@]}" "${big[@]}" | tee "$work/lines.txt"
lines_status="${PIPESTATUS[0]}"
set -e
echo "results: $work/lines.txt and $work/lines.md"
((status == 0)) && status="$lines_status"

stage "scaling: MB/s against jobs, serial shares"
set +e
scaling=(--rounds 3 --plot "$root/bench/scaling.png")
# The smoke run: tiny inputs, jobs 1 and 2, no Dask; a plot only into the work folder.
((smoke)) && scaling=(--rounds 1 --warmup 0 --repeat-bytes 1000000 --max-jobs 2 --no-dask
  --plot "$work/scaling.png")
"$venv/bin/python" "$root/bench/scaling_bench.py" --corpus-dir "$corpus" \
  --driver "$work/cmake/bench/filelist_bench" "${site_dirs[@]}" --markdown "$work/scaling.md" \
  "${scaling[@]}" | tee "$work/scaling.txt"
scaling_status="${PIPESTATUS[0]}"
set -e
echo "results: $work/scaling.txt and $work/scaling.md"
((status == 0)) && status="$scaling_status"
exit "$status"

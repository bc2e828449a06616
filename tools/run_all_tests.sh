#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the C++
# tests, the Python tests on each CPython 3.9-3.13 present with one abi3 wheel,
# the wheel's ABI audit, and the host harness on each of those interpreters.
# Exits non-zero when anything fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${VESPATIL_TEST_WORK:-$root/build/test-run}"
jobs="$(nproc)"
mkdir -p "$work"

stage() { printf '\n=== %s ===\n' "$*"; }

install_system_packages() {
  stage "system packages"
  local wanted=(libgtest-dev clang libclang-rt-14-dev libsimdjson-dev binutils)
  local missing=()
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "all present"
  fi
}

install_python_tools() {
  stage "python tools"
  python3 -m pip install -q --disable-pip-version-check \
    "cmake>=3.26" ninja pytest abi3audit "scikit-build-core>=0.10" build
}

cpp_tests() {
  stage "C++ build and tests"
  cmake -S "$root" -B "$work/cpp" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVESPATIL_BUILD_TESTS=ON -DVESPATIL_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build "$work/cpp" -j "$jobs"
  ctest --test-dir "$work/cpp" -j "$jobs" --output-on-failure
}

build_wheel() {
  stage "wheel"
  rm -rf "$work/dist"
  python3 -m pip wheel -q --no-deps --disable-pip-version-check -w "$work/dist" "$root"
  wheel="$(ls "$work"/dist/vespatil_filelist-*.whl)"
  echo "built $(basename "$wheel")"
  case "$(basename "$wheel")" in
    *-cp39-abi3-*.whl) ;;
    *) echo "the wheel is not tagged cp39-abi3" >&2; return 1 ;;
  esac
}

audit_wheel() {
  stage "abi3 audit"
  abi3audit --strict --report "$wheel"
}

# The interpreter of CPython 3.X, from pyenv or the PATH; empty when absent.
find_python() {
  local version="$1" candidate
  if command -v pyenv >/dev/null 2>&1; then
    for candidate in "$(pyenv root)"/versions/"$version".*/bin/python"$version"; do
      [[ -x "$candidate" ]] && { echo "$candidate"; return; }
    done
  fi
  command -v "python$version" 2>/dev/null || true
}

# The CPython versions whose venv holds the wheel, filled by python_tests.
tested=()

python_tests() {
  tested=()
  for version in 3.9 3.10 3.11 3.12 3.13; do
    local python
    python="$(find_python "$version")"
    if [[ -z "$python" ]]; then
      stage "Python $version: not present on this machine"
      continue
    fi
    stage "Python tests on $("$python" --version 2>&1)"
    local venv="$work/venv-$version"
    rm -rf "$venv"
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --disable-pip-version-check pytest "$wheel"
    # Run from outside the checkout so the installed wheel is what gets imported.
    (cd "$work" && "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python")
    tested+=("$version")
  done
  ((${#tested[@]})) || { echo "no CPython 3.9-3.13 found" >&2; return 1; }
  echo "Python tests passed on: ${tested[*]}"
}

# The host harness embeds each interpreter in turn, imports the wheel installed
# in that interpreter's venv and drives the entries from 8 threads at once. It
# takes the C header from the installed package.
host_harness() {
  local vectors="$root/../shared/vectors/filelist-vectors.jsonl" extra=()
  [[ -f "$vectors" ]] && extra=(--vectors "$vectors")
  for version in "${tested[@]}"; do
    stage "host harness on Python $version"
    local venv="$work/venv-$version" build="$work/host-harness-$version"
    rm -rf "$build"
    cmake -S "$root/tests/host_harness" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
    cmake --build "$build" -j "$jobs"
    local site_packages
    site_packages="$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')"
    PYTHONPATH="$site_packages" "$build/host_harness" --threads 8 "${extra[@]}"
  done
}

install_system_packages
install_python_tools
cpp_tests
build_wheel
audit_wheel
python_tests
host_harness
stage "all tests passed"

#!/usr/bin/env bash
# Sets up DIR as a root folder of Debian SUITE's packages, for running a
# CPython of that suite under chroot (or, for another architecture, under
# qemu-user with -L DIR):
#   bash tools/debian_python_root.sh SUITE ARCH DIR PACKAGE...
# e.g. sid amd64 DIR python3.14-venv, or bullseye amd64 DIR python3.9-venv.
# The packages and everything they depend on are fetched with the host's
# apt-get, through a sources list, a package list and an empty package
# status of DIR's own (under DIR/.apt; the host's own are not touched), and
# unpacked with dpkg-deb: nothing runs as a maintainer script, and the
# folder holds only the packages asked for and their dependencies. A folder
# already set up for the same packages is kept as it is. For bullseye's
# CPython 3.9 with the test command's tools this took 7 s and 149 MB (84
# packages); debootstrap --variant=minbase, without Python, 31 s and 215 MB.
set -euo pipefail

if (($# < 4)); then
  echo "usage: bash tools/debian_python_root.sh SUITE ARCH DIR PACKAGE..." >&2
  exit 2
fi
suite="$1" arch="$2" dir="$3"
shift 3
packages=("$@")
wanted="$suite $arch ${packages[*]}"
if [[ -f "$dir/.apt/ready" && "$(cat "$dir/.apt/ready")" == "$wanted" ]]; then
  echo "$dir: $wanted (kept)"
  exit 0
fi

rm -rf "$dir"
apt_dir="$dir/.apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/etc/parts"
: >"$apt_dir/status"
# The suite's mirror: the host's Debian mirror.
cat >"$apt_dir/etc/sources.list" <<SOURCES
deb [arch=$arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main
SOURCES
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/etc/parts"
  -o "Dir::Etc::Preferences=$apt_dir/etc/none"
  -o "Dir::Etc::PreferencesParts=$apt_dir/etc/parts"
  -o "Dir::State=$apt_dir"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::State::status=$apt_dir/status"
  -o "Dir::Cache=$apt_dir"
  -o "Dir::Cache::Archives=$apt_dir/archives"
  -o "APT::Architecture=$arch"
  -o "APT::Architectures=$arch"
  -o "APT::Install-Recommends=false"
  -o "Acquire::Languages=none"
  -o "Debug::NoLocking=true"
)
apt-get "${apt_options[@]}" -qq update
# With an empty status every dependency is fetched, libc included.
apt-get "${apt_options[@]}" -qq -y --download-only install "${packages[@]}" >/dev/null

# The merged /usr layout of current Debian; the older suites' packages that
# ship files in /lib or /bin land in /usr through these links.
mkdir -p "$dir/usr/bin" "$dir/usr/sbin" "$dir/usr/lib" "$dir/usr/lib64"
for link in bin sbin lib lib64; do ln -s "usr/$link" "$dir/$link"; done
local_count=0
for deb in "$apt_dir"/archives/*.deb; do
  dpkg-deb --fsys-tarfile "$deb" | tar -x --keep-directory-symlink -C "$dir"
  local_count=$((local_count + 1))
done
rm -rf "$apt_dir/archives" "$apt_dir/lists"
# /bin/sh, which dash's maintainer script would link.
if [[ -e "$dir/usr/bin/dash" && ! -e "$dir/usr/bin/sh" ]]; then ln -s dash "$dir/usr/bin/sh"; fi
mkdir -p "$dir/tmp" "$dir/dev" "$dir/proc" "$dir/mnt" && chmod 1777 "$dir/tmp"
echo "$wanted" >"$apt_dir/ready"
echo "$dir: $wanted ($local_count packages, $(du -sh "$dir" | cut -f1))"

#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Ostrandel.
# As root it installs; otherwise it names the packages to install.
set -euo pipefail

native=(cmake g++ make pkg-config clang-format googletest libgtest-dev libgmock-dev
        libbenchmark-dev ffmpeg libavcodec-dev libavutil-dev libsndfile1-dev
        libcli11-dev nlohmann-json3-dev binutils file hyperfine time strace)
windows=(g++-mingw-w64-i686-posix mingw-w64-i686-dev wine wine32:i386)

want=("${native[@]}")
if [ "${OSTRANDEL_WINDOWS:-1}" = 1 ]; then want+=("${windows[@]}"); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "missing packages (install as root): ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

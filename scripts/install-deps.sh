#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Ostrandel.
# As root it installs, saying first what and how long it usually takes; otherwise it names the
# packages to install. Quiet when nothing is missing.
#   install-deps.sh            install (or name) what is missing
#   install-deps.sh --missing  only print the missing packages on one line (empty: none)
# OSTRANDEL_WINDOWS=0 leaves the Windows cross tools and wine out.
set -euo pipefail

native=(cmake g++ make pkg-config clang-format googletest libgtest-dev libgmock-dev
        libbenchmark-dev ffmpeg libavcodec-dev libavutil-dev libswresample-dev libsndfile1-dev
        libcli11-dev nlohmann-json3-dev binutils file hyperfine time strace
        # HTTP streams (libcurl), and node-media-server for the tests, from the npm registry.
        libcurl4-openssl-dev nodejs npm
        # Real writers the tests make files with: GStreamer's flvmux (-good) with lamemp3enc,
        # speexenc, mulawenc, wavparse and the audio parsers (-good), voaacenc and h264parse
        # (-bad), x264enc (-ugly), avenc_aac (-libav), the test sources and audioconvert
        # (-base); and nginx with the rtmp module, run as a local recorder.
        gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
        gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
        nginx-light libnginx-mod-rtmp)
# The GStreamer elements those tests use; a package can be there without one of them.
gst_elements=(flvmux lamemp3enc mpegaudioparse voaacenc avenc_aac aacparse speexenc mulawenc alawenc
              wavparse audiotestsrc audioconvert videotestsrc x264enc h264parse filesrc filesink)
windows=(g++-mingw-w64-i686-posix mingw-w64-i686-dev wine wine32:i386)

want=("${native[@]}")
if [ "${OSTRANDEL_WINDOWS:-1}" = 1 ]; then want+=("${windows[@]}"); fi

# Commands that stand for their package: a nodejs of another build (NodeSource's) carries its
# own npm and conflicts with Debian's npm package.
declare -A by_command=([npm]=npm)

missing=()
for p in "${want[@]}"; do
  if [ -n "${by_command[$p]:-}" ] && command -v "${by_command[$p]}" >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ "${1:-}" = --missing ]; then
  echo "${missing[*]}"
  exit 0
fi

check_elements() {
  command -v gst-inspect-1.0 >/dev/null || return 0
  local absent=()
  for e in "${gst_elements[@]}"; do
    gst-inspect-1.0 --exists "$e" || absent+=("$e")
  done
  if [ ${#absent[@]} -ne 0 ]; then
    echo "install-deps: GStreamer lacks the elements ${absent[*]}" >&2
    exit 1
  fi
}
if [ ${#missing[@]} -eq 0 ]; then
  check_elements
  exit 0
fi

if [ "$(id -u)" != 0 ]; then
  echo "missing packages (install as root): ${missing[*]}" >&2
  exit 1
fi

say() { echo "install-deps: $*" >&2; }
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 architecture, for wine's 32-bit side"
    dpkg --add-architecture i386
  fi
fi
say "updating the package lists (usually a few seconds)"
apt-get update -qq
# Wine and the cross compiler are the large part of the download.
if [ "${OSTRANDEL_WINDOWS:-1}" = 1 ]; then
  usually="a few minutes, wine and the cross compiler being large"
else
  usually="under a minute on a fast network"
fi
say "installing ${#missing[@]} packages (${missing[*]}): usually $usually"
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
check_elements

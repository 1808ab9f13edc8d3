#!/usr/bin/env bash
# Runs one form of the ostrandel command on the media files, with the native command and with
# ostrandel.exe under wine, inside the media folder so that both name the files alike; fails on
# any difference in standard output, standard error or exit status.
#   same_as_native.sh NATIVE WINE EXE DIR info [OPTION...]     one run over all the files
#   same_as_native.sh NATIVE WINE EXE DIR packets [OPTION...]  one run per file
set -uo pipefail
native=$1 wine=$2 exe=$3 dir=$4
shift 4
if [ ! -x "$native" ]; then
  echo "native ostrandel not found at $native: build the release preset first" \
       "(cmake --preset release && cmake --build --preset release)," \
       "or point OSTRANDEL_NATIVE_BUILD_DIR at a native build" >&2
  exit 1
fi
cd "$dir" || exit 1
mapfile -t files < files.txt
# Each finds its own module: the native one in its build tree, ostrandel.exe the DLL beside it.
unset OSTRANDEL_MODULE
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

differences=0 answered=0 limit=30
compare() { # ARGUMENT...
  # A build that loops, as one that misreads offsets may, fails here rather than at ctest's limit.
  timeout --kill-after=5 "$limit" "$native" "$@" > "$out/native.out" 2> "$out/native.err"
  local native_status=$?
  timeout --kill-after=5 "$limit" "$wine" "$exe" "$@" > "$out/wine.out" 2> "$out/wine.err"
  local wine_status=$?
  if [ "$native_status" = 124 ]; then echo "ostrandel $*: not done natively after $limit s"; fi
  if [ "$wine_status" = 124 ]; then echo "ostrandel $*: not done under wine after $limit s"; fi
  local same=1
  if [ "$native_status" != "$wine_status" ]; then
    echo "ostrandel $*: exit status $native_status natively, $wine_status under wine"
    same=0
  fi
  for stream in out err; do
    if ! cmp -s "$out/native.$stream" "$out/wine.$stream"; then
      echo "ostrandel $*: standard $stream differs (< native, > wine):"
      diff "$out/native.$stream" "$out/wine.$stream" | head -n 20
      same=0
    fi
  done
  [ "$same" = 1 ] || differences=$((differences + 1))
  # Two commands that both fail alike would compare equal: some runs must have answered.
  if [ -s "$out/native.out" ]; then answered=$((answered + 1)); fi
}

case $1 in
  packets)
    for f in "${files[@]}"; do compare "$@" "$f"; done ;;
  *)
    compare "$@" "${files[@]}"
    # An absolute path begins with "/", which must stay a path, not an option, on Windows too.
    compare "$@" "$PWD/${files[0]}" ;;
esac

if [ "$answered" = 0 ]; then
  echo "ostrandel $*: the native command printed nothing, so nothing was compared"
  differences=$((differences + 1))
fi
[ "$differences" = 0 ] && echo "ostrandel $*: the same under wine as natively" && exit 0
exit 1

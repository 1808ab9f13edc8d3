#!/usr/bin/env bash
# 64-bit offsets in the 32-bit build: a recording over 4 GiB whose audio lies on both sides of
# 4 GiB opens, plays and seeks (bisecting across the boundary) under wine as it does natively,
# and plays the payloads of the file its audio came from, also after each seek. The file is
# made sparse here, in DIR: the FLV header, the first half of SOURCE's tags (its onMetaData and
# audio), video tags whose payloads are holes, then the rest of SOURCE's tags; it is deleted at
# the end.
#   large_offsets.sh NATIVE WINE EXE SOURCE DIR
set -euo pipefail
native=$1 wine=$2 exe=$3 source=$4 dir=$5
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$native" ]; then
  echo "native ostrandel not found at $native: build the release preset first" \
       "(cmake --preset release && cmake --build --preset release)," \
       "or point OSTRANDEL_NATIVE_BUILD_DIR at a native build" >&2
  exit 1
fi

rm -rf "$dir"
mkdir -p "$dir"
big=$dir/beyond_4gib.flv
trap 'rm -f "$big"' EXIT

# The holes take no room; what is written is a few MiB.
free_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((256 * 1024)) ]; then
  echo "only ${free_kib} KiB free in $dir: the test needs 256 MiB" >&2
  exit 1
fi
allocated() { echo $(( $(stat -c '%b * %B' "$big") )); }
check_sparse() {
  local bytes
  bytes=$(allocated)
  if [ "$bytes" -gt $((64 * 1024 * 1024)) ]; then
    echo "$big takes $bytes bytes on disk: this file system makes no holes" >&2
    exit 1
  fi
}

be32() { # N: a printf format for N as 4 big-endian bytes
  printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) \
    $(($1 >> 8 & 255)) $(($1 & 255))
}
be24() { printf '\\x%02x\\x%02x\\x%02x' $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
write_at() { # OFFSET: standard input into the file there
  dd of="$big" bs=64K iflag=fullblock seek="$1" oflag=seek_bytes conv=notrunc status=none
}

header_size=9
video_payload=$((0xFFFFFF))  # the largest DataSize
video_tag=$((11 + video_payload))
video_tags=257
source_size=$(stat -c %s "$source")

# The source's tag records, walked by their DataSize: the split comes after half of them, and the
# last tag before it is what the first hole's PreviousTagSize names.
starts=()
at=$((header_size))
while [ $((at + 15)) -le "$source_size" ]; do
  starts+=("$at")
  size=$(od -An -tu1 -j $((at + 5)) -N3 "$source" | awk '{ print $1 * 65536 + $2 * 256 + $3 }')
  at=$((at + 15 + size))
done
split=${starts[$(( ${#starts[@]} / 2 ))]}
last_before=$(( split - ${starts[$(( ${#starts[@]} / 2 - 1 ))]} - 4 ))

holes_start=$split
tail_start=$((holes_start + video_tags * (4 + video_tag)))
total=$((tail_start + source_size - split))
if [ "$tail_start" -le $((1 << 32)) ]; then
  echo "the second half of the audio would start at $tail_start, not past 4 GiB" >&2
  exit 1
fi

truncate -s "$total" "$big"
check_sparse
head -c "$split" "$source" | write_at 0
for ((k = 0; k < video_tags; ++k)); do
  previous=$((k == 0 ? last_before : video_tag))
  # PreviousTagSize, then a video tag header at time 0; the payload stays a hole.
  printf "$(be32 $previous)\\x09$(be24 $video_payload)\\x00\\x00\\x00\\x00\\x00\\x00\\x00" |
    write_at $((holes_start + k * (4 + video_tag)))
done
{ printf "$(be32 $video_tag)"; tail -c +$((split + 4 + 1)) "$source"; } | write_at "$tail_start"
check_sparse
echo "$big: $(stat -c %s "$big") bytes, $(allocated) on disk; audio up to $split and from $tail_start"
echo beyond_4gib.flv > "$dir/files.txt"

status=0
for form in "info" "info --json" "packets" "packets --seek 0.4" "packets --seek 1.3" \
            "packets --seek 1.9"; do
  # shellcheck disable=SC2086 # the form is words
  bash "$here/same_as_native.sh" "$native" "$wine" "$exe" "$dir" $form || status=1
done

# Both builds could share a fault; the payloads must be those of the file they came from.
cp "$source" "$dir/source.flv"
for seek in "" "--seek 0.4" "--seek 1.3" "--seek 1.9"; do
  # shellcheck disable=SC2086
  if ! (cd "$dir" && timeout 30 "$native" packets $seek source.flv > source.packets &&
        timeout --kill-after=5 30 "$wine" "$exe" packets $seek beyond_4gib.flv > beyond.packets) ||
     [ ! -s "$dir/source.packets" ] || ! cmp -s "$dir/source.packets" "$dir/beyond.packets"; then
    echo "packets $seek: the file past 4 GiB does not play the payloads of its source" \
         "(< source natively, > past 4 GiB under wine):"
    diff "$dir/source.packets" "$dir/beyond.packets" | head -n 20
    status=1
  fi
done
exit $status

#!/usr/bin/env bash
# Decodes every preview of a site with opusdec (opus-tools), a decoder other than the
# libopusfile that the preview tests use:  decode_previews.sh <opusdec> <site folder>
# The test site's sounding modules (the piano, the drums) play far longer than 30 s, so each
# preview is their first 30 s: 30 × 48,000 frames of 2 channels of 16 bits, 5,760,000 bytes of
# raw PCM, Ogg Opus trimming the encoder's padding away; and not all of them zero.
set -euo pipefail
opusdec=$1
site=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count=0
for preview in "$site"/audio/*.opus; do
    [ -e "$preview" ] || break
    if ! "$opusdec" --quiet "$preview" "$work/sound.raw" 2> "$work/err"; then
        echo "FAIL $preview: opusdec cannot decode it: $(cat "$work/err")"
        exit 1
    fi
    size=$(stat -c %s "$work/sound.raw")
    if [ "$size" -ne 5760000 ]; then
        echo "FAIL $preview: $size bytes of PCM, not 5760000 (30 s)"
        exit 1
    fi
    if [ "$(tr -d '\000' < "$work/sound.raw" | head -c 1 | wc -c)" -eq 0 ]; then
        echo "FAIL $preview: silent"
        exit 1
    fi
    count=$((count + 1))
done
# The piano's and the drums'.
if [ "$count" -ne 2 ]; then
    echo "FAIL: $count previews in $site/audio, not 2"
    exit 1
fi
echo "decode_previews.sh: opusdec decoded $count previews of 30 s"

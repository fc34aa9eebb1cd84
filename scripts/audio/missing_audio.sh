#!/usr/bin/env bash
# Lists the audio files that the code asks for and that are not below the
# root directory ROOT (default ./var, where make_audio.sh puts them), one
# path a line; the status is 1 when any is missing. The names are found in
# the sources: every prompt reference "$a/NAME.wav" (the language folder,
# English here), "$t/NAME.wav" (the tones' language folder) and
# "$m/NAME.wav" (audio_moh), and every literal "audio_LANGUAGE/NAME.wav";
# the names that the code builds from parts are listed below. A name that a
# change adds to the code therefore shows here until a file is made for it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../../src
root=${1:-$here/../../var}

{
    grep -rhoE '\$[amt]/[A-Za-z0-9_.-]+\.wav' "$src" | sed -e 's:^\$a/:audio_en/:' -e 's:^\$t/:audio_en/:' -e 's:^\$m/:audio_moh/:'
    grep -rhoE 'audio_[a-z]{2}(_[A-Za-z]+)?/[A-Za-z0-9_.-]+\.wav' "$src" || true
    # The spelled digits, letters and signs (bi_0 ... bi_z, bi_star ...) of
    # the call handler, the keys "bi_press_N" of a language menu entry, and
    # the music on hold of the default rows ("file:moh.wav" and the others).
    for c in 0 1 2 3 4 5 6 7 8 9 a b c d e f g h i j k l m n o p q r s t u v w x y z star pound plus minus dot; do
        echo "audio_en/bi_$c.wav"
    done
    for d in 0 1 2 3 4 5 6 7 8 9; do echo "audio_en/bi_press_$d.wav"; done
    echo audio_en/bi_for_language.wav
    # The spoken integers up to 23, the months, ordinal days and the words
    # of a time of day.
    for n in 10 11 12 13 14 15 16 17 18 19 20 21 22 23; do echo "audio_en/bi_$n.wav"; done
    for m in jan feb mar apr may jun jul aug sep oct nov dec; do echo "audio_en/bi_$m.wav"; done
    for ((d = 1; d <= 31; d++)); do echo "audio_en/bi_${d}th.wav"; done
    for m in moh moh2 moh3; do echo "audio_moh/$m.wav"; done
} | sort -u | {
    missing=0
    while read -r name; do
        if [ ! -s "$root/$name" ]; then
            echo "$name"
            missing=1
        fi
    done
    exit "$missing"
}

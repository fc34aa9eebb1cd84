#!/usr/bin/env bash
# Makes the audio files the call flows play, below the root directory ROOT
# (default ./var, the root of `make run`): the spoken English prompts of
# audio_en/ from the texts in prompts_en/ beside this script (espeak-ng),
# the tones of audio_en/ (ringback and busy) and the sounds and music on
# hold of audio_moh/ (sox). Every file is 8000 Hz, 16-bit, mono WAV, as the
# audio cache plays them. A file that is there already is kept (an
# administrator may have replaced it), unless its text changed since.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${1:-$here/../../var}

command -v sox >/dev/null || { echo "make_audio: sox is missing: install the Debian package sox" >&2; exit 1; }
command -v espeak-ng >/dev/null ||
    { echo "make_audio: espeak-ng is missing: install the Debian package espeak-ng" >&2; exit 1; }

mkdir -p "$root/audio_en" "$root/audio_moh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
made=0

# Every file is written in the work directory first and moved to its place
# whole, so that a reader never sees half a file.
wav() {   # wav FILE SOX-ARGS...: sox -n SOX-ARGS into FILE
    local file=$1
    shift
    sox -n -r 8000 -c 1 -b 16 -e signed-integer "$work/part.wav" "$@"
    mv "$work/part.wav" "$file"
    made=$((made + 1))
}

# The tones, 425 Hz as in most of Europe: ringback 1 s on and 4 s off (the
# file is one cycle: the ringing state loops it), busy 0.48 s on and off.
tone() {   # tone FILE SECONDS-ON SECONDS-OFF CYCLES
    local file=$1 i parts=()
    [ -s "$file" ] && return 0
    for ((i = 0; i < $4; i++)); do
        sox -n -r 8000 -c 1 -b 16 -e signed-integer "$work/cycle$i.wav" synth "$2" sine 425 vol 0.5 fade 0.005 "$2" 0.005 pad 0 "$3"
        parts+=("$work/cycle$i.wav")
    done
    sox "${parts[@]}" -r 8000 -c 1 -b 16 -e signed-integer "$work/part.wav"
    mv "$work/part.wav" "$file"
    made=$((made + 1))
}
tone "$root/audio_en/ringback.wav" 1 4 1
tone "$root/audio_en/busy.wav" 0.48 0.48 4

# Short sounds of audio_moh: notes (frequency, seconds) one after the other.
notes() {   # notes FILE HZ SECONDS [HZ SECONDS]...
    local file=$1 n=0 parts=()
    [ -s "$file" ] && return 0
    shift
    while [ $# -ge 2 ]; do
        if [ "$1" = 0 ]; then
            sox -n -r 8000 -c 1 -b 16 -e signed-integer "$work/note$n.wav" trim 0 "$2"
        else
            sox -n -r 8000 -c 1 -b 16 -e signed-integer "$work/note$n.wav" synth "$2" sine "$1" vol 0.4 fade 0.01 "$2" 0.05
        fi
        parts+=("$work/note$n.wav")
        n=$((n + 1))
        shift 2
    done
    sox "${parts[@]}" -r 8000 -c 1 -b 16 -e signed-integer "$work/part.wav"
    mv "$work/part.wav" "$file"
    made=$((made + 1))
}
notes "$root/audio_moh/dingdong.wav" 784 0.3 659 0.5
notes "$root/audio_moh/dongding.wav" 659 0.3 784 0.5
notes "$root/audio_moh/mb_beep.wav" 1000 0.3
# The chimes before and after a page on the loudspeakers: rising, then falling.
notes "$root/audio_moh/page_begin.wav" 523 0.25 659 0.25 784 0.4
notes "$root/audio_moh/page_end.wav" 784 0.25 659 0.25 523 0.4
# The fax answer tone (CED): 2100 Hz.
notes "$root/audio_moh/bi_ced.wav" 2100 2.6
# The calling fax's tone (CNG): 1100 Hz for half a second, then 3 s quiet.
notes "$root/audio_moh/bi_cng.wav" 1100 0.5 0 3
notes "$root/audio_moh/bi_charge1.wav" 1200 0.15
notes "$root/audio_moh/bi_charge3.wav" 1200 0.15 0 0.1 1200 0.15 0 0.1 1200 0.15
# The wait for mobile apps to wake: a soft high beep every 2 s.
notes "$root/audio_moh/searchapp.wav" 880 0.15 0 1.85
notes "$root/audio_moh/bi_gong1.wav" 523 0.8
notes "$root/audio_moh/bi_gong2.wav" 392 0.8
# While a destination is tried and nothing else is to be heard: quiet noise,
# so that the line does not sound dead.
[ -s "$root/audio_moh/noise.wav" ] || wav "$root/audio_moh/noise.wav" synth 5 pinknoise vol 0.01

# Music on hold: a slow plucked tune of 20 s, in three keys (the three
# default music-on-hold rows play moh.wav, moh2.wav and moh3.wav).
music() {   # music FILE BASE-HZ
    local file=$1 base=$2 n=0 parts=() step hz bar
    [ -s "$file" ] && return 0
    for bar in 0 5 7 3; do
        for step in 0 4 7 12 7 4 0 4; do
            hz=$(awk -v b="$base" -v s=$((bar + step)) 'BEGIN { printf "%.2f", b * 2 ^ (s / 12) }')
            sox -n -r 8000 -c 1 -b 16 -e signed-integer "$work/m$n.wav" synth 0.625 pluck "$hz" vol 0.5 fade 0 0.625 0.2
            parts+=("$work/m$n.wav")
            n=$((n + 1))
        done
    done
    sox "${parts[@]}" -r 8000 -c 1 -b 16 -e signed-integer "$work/part.wav" reverb 30 gain -n -6
    mv "$work/part.wav" "$file"
    made=$((made + 1))
}
music "$root/audio_moh/moh.wav" 261.63
music "$root/audio_moh/moh2.wav" 220.00
music "$root/audio_moh/moh3.wav" 293.66

# The spoken prompts, one text per file; a text newer than its file makes
# the file again.
for text in "$here"/prompts_en/*.txt; do
    name=$(basename "$text" .txt)
    file=$root/audio_en/$name.wav
    [ -s "$file" ] && [ "$file" -nt "$text" ] && continue
    espeak-ng -v en -s 150 -w "$work/spoken.wav" -f "$text"
    sox "$work/spoken.wav" -r 8000 -c 1 -b 16 -e signed-integer "$work/part.wav" gain -n -3
    mv "$work/part.wav" "$file"
    made=$((made + 1))
done
[ "$made" = 0 ] || echo "make_audio: $made audio files made below $root"

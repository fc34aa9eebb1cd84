#!/usr/bin/env bash
# The audio files of an installation: scripts/audio/make_audio.sh makes them
# in a fresh root directory, each 8000 Hz 16-bit mono PCM WAV as the audio
# cache plays them; scripts/audio/missing_audio.sh then finds a file for
# every name the code asks for, and lists those taken away; a second run
# makes nothing again.
source "$(dirname "$0")/harness.sh"
scripts=$E2E_HERE/../../scripts/audio
command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"
command -v espeak-ng >/dev/null || fail "espeak-ng is missing: install the Debian package espeak-ng (scripts/setup.sh installs it)"

e2e_dir
root=$DIR/made
"$scripts/make_audio.sh" "$root" >"$DIR/make.txt" 2>&1 || fail "make_audio.sh failed: $(cat "$DIR/make.txt")"
missing=$("$scripts/missing_audio.sh" "$root") || fail "no file for what the code asks for: $missing"

count=0
for f in "$root"/audio_en/*.wav "$root"/audio_moh/*.wav; do
    info=$(sox --i "$f" 2>&1) || fail "sox cannot read $f: $info"
    grep -q "^Channels *: 1$" <<<"$info" && grep -q "^Sample Rate *: 8000$" <<<"$info" &&
        grep -q "^Sample Encoding: 16-bit Signed Integer PCM$" <<<"$info" || fail "$f is not 8000 Hz 16-bit mono PCM: $info"
    # The format tag the cache reads: 1, plain PCM.
    [ "$(od -An -tu2 -j20 -N2 "$f" | tr -d ' ')" = 1 ] || fail "$f has another WAV format tag than 1"
    [ "$(sox "$f" -n stat 2>&1 | awk '/Maximum amplitude/ { print ($3 > 0.005) }')" = 1 ] || fail "$f is silent"
    count=$((count + 1))
done
[ "$count" -gt 50 ] || fail "only $count audio files made"

# A second run keeps what is there.
"$scripts/make_audio.sh" "$root" >"$DIR/again.txt" 2>&1 || fail "make_audio.sh failed again: $(cat "$DIR/again.txt")"
[ ! -s "$DIR/again.txt" ] || fail "make_audio.sh made files again: $(cat "$DIR/again.txt")"

rm "$root/audio_en/aa_no_answer.wav" "$root/audio_moh/moh2.wav"
listed=$("$scripts/missing_audio.sh" "$root") && fail "missing_audio.sh found nothing missing"
[ "$listed" = "audio_en/aa_no_answer.wav
audio_moh/moh2.wav" ] || fail "missing_audio.sh listed: $listed"
echo "ok"

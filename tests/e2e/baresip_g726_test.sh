#!/usr/bin/env bash
# Phones that offer only G.726-32 talk with every setting at its default
# (codec_preference "0 8 opus 9 18", which does not name it): the daemon's
# answers and offers carry the preference's codecs first and then the other
# codecs its media engine codes, so a G.726-32 caller is answered in
# G.726-32 and a G.726-32 callee is offered it. Two G.726-32 phones, whose
# payloads the daemon passes on unchanged, and a G.726-32 caller with a PCMU
# callee (the daemon transcodes both ways): tones both ways, and on the wire
# the daemon's G.726-32 has 80-byte payloads with timestamps 160 up per
# 20 ms (the cases of baresip_audio.sh).
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
AUDIO_CALLER_IP=127.0.9.54
AUDIO_CALLEE_IP=127.0.9.55
AUDIO_CASES=(
    "g726      41 G726-32/8000/1 G726-32/8000/1 udp - relay"
    "g726_pcmu 42 G726-32/8000/1 PCMU/8000/1    udp - wire"
)
source "$(dirname "$0")/baresip_audio.sh"

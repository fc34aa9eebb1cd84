#!/usr/bin/env bash
# Audio both ways through the daemon for phones that offer only G.722 or only
# G.726-32 (the cases of baresip_audio.sh, with the codec preference naming
# g726-32): a G.722 caller to a PCMU callee, a G.726-32 caller to a G.722
# callee (the daemon transcodes both ways) and two G.722 phones, whose
# payloads the daemon passes on unchanged. On the wire the daemon's G.722 is
# payload type 9 with 160-byte payloads, its G.726-32 80-byte payloads, with
# timestamps 160 up per 20 ms.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
AUDIO_CALLER_IP=127.0.9.52
AUDIO_CALLEE_IP=127.0.9.53
AUDIO_SETTINGS=("codec_preference=0 8 g726-32 9 18")
AUDIO_CASES=(
    "g722_pcmu 31 G722/16000/1    PCMU/8000/1  udp - wire"
    "g726_g722 32 G726-32/8000/1  G722/16000/1 udp - wire"
    "g722      33 G722/16000/1    G722/16000/1 udp - relay"
)
source "$(dirname "$0")/baresip_audio.sh"

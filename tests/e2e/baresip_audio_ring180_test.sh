#!/usr/bin/env bash
# The cases of baresip_audio.sh with ring180 "true": ringing is a plain 180
# without early media, and the caller's first audio is the callee's.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
AUDIO_CALLER_IP=127.0.9.4
AUDIO_CALLEE_IP=127.0.9.5
AUDIO_SETTINGS=("ring180=true")
source "$(dirname "$0")/baresip_audio.sh"

#!/usr/bin/env bash
# Audio both ways between baresip phones through the daemon with every
# setting at its default: ringing is a 183 with the ringback as early media,
# and the answer switches the caller's stream to the callee's audio. PCMU,
# PCMU to PCMA, Opus to PCMU, Opus on both ends and SDES SRTP over SIP-TLS
# (the cases of baresip_audio.sh).
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
AUDIO_CALLER_IP=127.0.9.2
AUDIO_CALLEE_IP=127.0.9.3
AUDIO_SETTINGS=()
source "$(dirname "$0")/baresip_audio.sh"

#!/usr/bin/env bash
# Two phones over TLS without SRTP, every setting at its default: the callee
# refuses the SDES offer with 488 and is called again with plain RTP; audio
# both ways (baresip_tls_rtp.sh).
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
AUDIO_CALLER_IP=127.0.9.56
AUDIO_CALLEE_IP=127.0.9.57
source "$(dirname "$0")/baresip_tls_rtp.sh"
echo "TLS phones without SRTP test passed"

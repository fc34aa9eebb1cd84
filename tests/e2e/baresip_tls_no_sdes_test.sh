#!/usr/bin/env bash
# Two phones over TLS without SRTP with offer_sdes "false": the callee is
# offered plain RTP at once, with no key; audio both ways (baresip_tls_rtp.sh).
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
AUDIO_CALLER_IP=127.0.9.60
AUDIO_CALLEE_IP=127.0.9.61
TLS_RTP_OFFER_SDES=false
source "$(dirname "$0")/baresip_tls_rtp.sh"
echo "TLS phones with offer_sdes false test passed"

# Sourced by the tests of phones that sign in over TLS without SRTP (baresip
# without its srtp module), after harness.sh and baresip.sh, with
# AUDIO_CALLER_IP and AUDIO_CALLEE_IP set: one call between two such phones
# (the case of baresip_audio.sh: tones both ways). The caller's plain RTP
# offer is answered in plain RTP. The callee, with the setting offer_sdes at
# its default, is offered SRTP (RTP/SAVP with an SDES key, as every phone
# over TLS is), refuses it with 488 and is called again with plain RTP,
# which the daemon logs; with TLS_RTP_OFFER_SDES "false" (the setting) it is
# offered plain RTP at once. The phones' traces show the INVITEs and answers.
AUDIO_CASES=(
    "tls_rtp 61 PCMU/8000/1 PCMU/8000/1 tls - -"
)
[ -z "${TLS_RTP_OFFER_SDES:-}" ] || AUDIO_SETTINGS=("offer_sdes=$TLS_RTP_OFFER_SDES")
source "$(dirname "$0")/baresip_audio.sh"

# sdps_of TRACE START: the audio profile and whether a key came with it, of
# each SIP message with SDP in the phone's trace whose start line begins
# with START, one line each.
sdps_of() {
    tr -d '\r' <"$1" | awk -v start="$2" '
        function done() { if (inside && m != "") print m (key ? " key" : " no-key"); inside = 0 }
        /^(SIP\/2\.0 [0-9]|[A-Z]+ sip:)/ { done(); inside = index($0, start) == 1; m = ""; key = 0; next }
        inside && /^m=audio / { m = $3 }
        inside && /^a=crypto:/ { key = 1 }
        END { done() }'
}
offers=$(sdps_of "$dir/phone-612/out.txt" "INVITE sip:")
refusals=$(tr -d '\r' <"$dir/phone-612/out.txt" | grep -c '^SIP/2.0 488 ' || true)
if [ "${TLS_RTP_OFFER_SDES:-}" = false ]; then
    [ "$offers" = "RTP/AVP no-key" ] || fail "the callee was not offered plain RTP alone: $offers"
    [ "$refusals" = 0 ] || fail "the callee refused an offer: $(tail -n 40 "$dir/phone-612/out.txt")"
    ! has_line "calling again with RTP" <"$log" || fail "the daemon called the callee twice"
else
    [ "$offers" = "RTP/SAVP key
RTP/AVP no-key" ] || fail "the callee's INVITEs were not an SDES offer and then a plain one: $offers"
    [ "$refusals" = 1 ] || fail "the callee did not refuse the SDES offer once with 488: $(tail -n 40 "$dir/phone-612/out.txt")"
    has_line "SRTP offer refused with 488, calling again with RTP" <"$log" ||
        fail "the second INVITE is not logged: $(grep -a 'SRTP\|488' "$log" | tail -n 20)"
fi
# The caller's own offer and the daemon's answers to it (its 183 and 200).
sdps=$(sdps_of "$dir/phone-611/out.txt" "INVITE sip:612@"; sdps_of "$dir/phone-611/out.txt" "SIP/2.0 ")
[ "$(sort -u <<<"$sdps")" = "RTP/AVP no-key" ] || fail "the caller's offer and answers were not all plain RTP: $sdps"

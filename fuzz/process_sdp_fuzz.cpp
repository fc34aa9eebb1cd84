// libFuzzer target: the SDP a peer sends in an INVITE, a re-INVITE or an
// answer, as a call leg applies it: addresses, ports, packet time, BUNDLE,
// ICE and keys, then the send codec from both sides and the answer built
// against it. No input may crash a leg or leave a port outside its range.
#include "core/str.h"
#include "fuzz_check.h"
#include "media/call_port_sdp.h"
#include "media/codec_registry.h"
#include "media/media_engine.h"
#include "media/port_media_state.h"
#include "sip/call_ports.h"
#include "sip/message.h"
#include "sip/name_addr.h"
#include "sip/sdp.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        codec_registry_init();
        codec_preference_parse(str("pcmu pcma g722 g729 opus gsm"));
        return true;
    }();
    (void)ready;
    if (size < 1 || size > 65536) return 0;
    // The first byte chooses the transport, the leg's kind and whether the
    // body comes in a request or an answer; the rest is the SDP.
    uint8_t mode = data[0];
    str text(reinterpret_cast<const char*>(data + 1), int(size - 1));

    call_port& port = call_ports.at(allocate_call_port(str("fuzz@pbx")));
    port.local_party = name_addr::from_text(str("<sip:100@pbx.example>;tag=ours"));
    port.remote_party = name_addr::from_text(str("<sip:200@pbx.example>"));
    port.webrtc = (mode & 4) != 0;
    sip_message carrier;
    carrier.is_request = (mode & 1) == 0;
    carrier.method = str("INVITE");
    carrier.status = carrier.is_request ? 0 : 200;
    carrier.transport = (mode & 2) ? sip_transport_tls : sip_transport_udp;

    sdp description = sdp::from_text(text);
    process_sdp(port, port.offer, description, carrier);
    const ip_port& audio = media_state_of(port).audio_rtp;
    fuzz_require(audio.is_unset() || (audio.port >= 1 && audio.port <= 65535), "remote audio port in range");
    select_send_codec(port, port.offer);
    if (carrier.is_request) make_answer(port, port.offer, description);
    else build_local_sdp(port, port.offer);
    (void)port.offer.local_sdp.to_text();

    call_ports_shutdown();
    // What the leg posted to its media port would queue for a pipe that is not there.
    close_thread_pipes();
    return 0;
}

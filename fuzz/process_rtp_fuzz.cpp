// libFuzzer target: the receive path of a media port fed a run of datagrams
// from the SDP address and from two strangers, with the clock moving between
// them. The fixture port is connected to a pass-through peer and to a
// transcoding one; every packet either goes nowhere or comes out whole, the
// source rule holds, and the burst queue and the peers' input slots stay
// within their bounds.
#include "core/clock.h"
#include "core/str.h"
#include "fuzz_check.h"
#include "media/codec_registry.h"
#include "media/media_engine.h"
#include "media/media_port.h"
#include "net/ip_port.h"
#include <cstddef>
#include <cstdint>

namespace {

ip_port loopback(int port_number) { return ip_port(ip_adr_from_text(str("127.0.0.1")), port_number); }

rtp_port& fixture_port(int index, int send_codec) {
    media_ports.create(index);
    rtp_port& port = *media_port_at(index);
    const int types[][2] = {{0, codec_pcmu},   {8, codec_pcma},  {3, codec_gsm},
                            {9, codec_g722},   {111, codec_opus}, {101, codec_telephone_event_8000},
                            {13, codec_cn_8000}};
    for (const auto& t : types) port.payload_map.add(t[0], t[1]);
    port.payload_map.send_codec = send_codec;
    port.log_level = 9;
    return port;
}

}  // namespace

// The first byte sets the port up: bit 0 the burst queue, bit 1 the burst
// budget, bit 2 SRTP required, bit 3 symmetric RTP. Then records of a control
// byte (bits 0-1 the source: SDP address, learned stranger, other stranger,
// the SDP address again; bits 2-4 the time step; bit 5 a burst release after;
// bit 6 a new SDP address before), a length byte and the datagram.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    static bool once = [] {
        codec_registry_init();
        return true;
    }();
    (void)once;
    media_engine_reset();
    int setup = data[0];
    rtp_port& port = fixture_port(1, codec_pcmu);
    rtp_port& relay = fixture_port(2, codec_pcmu);
    rtp_port& transcode = fixture_port(3, codec_g722);
    port.rtp_remote = loopback(40000);
    relay.rtp_remote = loopback(40010);
    transcode.rtp_remote = loopback(40020);
    relay.pass_through = 1;
    port.connect_peer(2);
    port.connect_peer(3);
    if (setup & 1) {
        rtp_port::burst_buffer& bursts = port.bursts();
        bursts.max = 20;
        bursts.min = 3;
        bursts.trigger = 4;
        bursts.interval = 30;
    }
    if (setup & 2) port.burst_limit = str("5/200");
    port.srtp_required = (setup & 4) != 0;
    port.symmetric_rtp = (setup & 8) != 0;

    static const int steps_ms[] = {0, 1, 10, 20, 50, 99, 150, 1000};
    const ip_port sources[] = {loopback(40000), loopback(40002), loopback(40004), loopback(40000)};
    usec_time now(uint64_t(1000000000));
    size_t at = 1;
    while (at + 2 <= size) {
        int control = data[at];
        int length = data[at + 1];
        at += 2;
        if (length > int(size - at)) length = int(size - at);
        str datagram(reinterpret_cast<const char*>(data + at), length);
        at += size_t(length);
        now.add_milliseconds(steps_ms[(control >> 2) & 7]);
        if (control & 0x40) {
            // The control thread names a new SDP address: latching opens again.
            port.rtp_remote = loopback(port.rtp_remote.port + 2);
            port.source_locked = false;
        }
        const ip_port& from = sources[control & 3];
        bool locked_before = port.source_locked;
        ip_port remote_before = port.rtp_remote;
        ip_port source_before = port.rtp_source;
        unsigned received_before = port.packets_received;
        // A packet queued earlier may come out of the burst queue meanwhile.
        bool queue_empty_before = !port.bursts_queued();
        on_rtp(port, datagram, from, now);
        if (control & 0x20) release_burst_packet(port);
        // Once locked, a stranger neither counts nor moves the destination.
        if (locked_before && queue_empty_before && from != remote_before && from != source_before && !(control & 0x20)) {
            fuzz_require(port.packets_received == received_before, "stranger not counted");
            fuzz_require(port.rtp_source == source_before, "stranger does not move the source");
        }
        fuzz_require(!port.burst_state || int(port.burst_state->queue.size()) <= 21, "burst queue bounded");
        for (const media_input_slot& slot : transcode.inputs) {
            fuzz_require(slot.fill_level() >= 0 && slot.fill_level() < media_input_frames, "slot within bounds");
        }
        if (port.recv_ssrc.length() != 0) fuzz_require(port.recv_ssrc.length() == 4, "an SSRC is four bytes");
    }
    media_engine_reset();
    // The log lines and events would queue for a pipe that is not there.
    close_thread_pipes();
    return 0;
}

/*
 * Turns the counters a media port has gathered into the text lines of its quality report.
 * local_metrics_lines reads the port without changing it and fills three texts: metrics of the
 * stream received here, metrics the remote sent about its side, and session lines with codec,
 * addresses and packet counts. Both metric texts go through series_lines, so the two sides share
 * one layout. The codec and address lines are left out when their data is missing.
 */
#include "media/quality_report.h"
#include "core/format.h"
#include "media/codec_registry.h"
#include "media/media_port.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "sip/vq_report.h"
#include "util/encoding.h"

namespace {

// A metrics block of four bytes or fewer gives no metrics text, so a side without one can still
// show its series. The 5 in both series lines matches the five seconds between samples.
str series_lines(const str& metrics, int jitter, const str& loss, const str& jitter_series) {
    str out = vq_metrics_text(metrics, jitter);
    str lost = histogram_text(loss);
    if (!lost.empty()) out += format_text("x-Lost:i=5,%s\r\n", {format_arg_str(lost)});
    str jittered = histogram_text(jitter_series);
    if (!jittered.empty()) out += format_text("x-Jitter:i=5,%s\r\n", {format_arg_str(jittered)});
    return out;
}

str address_line(const char* tag, const str& address, int port_number, const str& ssrc) {
    return format_text("%s:IP=%s PORT=%d SSRC=0x%s\r\n",
                       {format_arg_cstr(tag), format_arg_str(ip_adr_to_text(address, false)),
                        format_arg_int(port_number), format_arg_str(hex_encode(ssrc, false))});
}

}  // namespace

quality_report_texts local_metrics_lines(const rtp_port& port) {
    quality_report_texts t;
    t.local_lines = series_lines(port.xr_stats.detail.get().voip_metrics_block, port.xr_stats.jitter, port.loss_series,
                                 port.jitter_series);
    t.remote_lines = series_lines(port.xr_stats.detail.get().peer_metrics_block, int(port.remote_jitter),
                                  port.remote_loss_series, port.remote_jitter_series);
    int codec = port.payload_map.send_codec;
    int payload_type = port.payload_map.payload_type_of(codec);
    if (payload_type >= 0 && codec > 0) {
        str name = codec_name(codec).field(0, '/');
        int ms = port.packet_time;
        // PPS is whole packets a second: 20 ms gives 50, 30 ms gives 33, and a packet time of 0
        // prints 0 instead of dividing by zero.
        t.session_lines += format_text("SessionDesc:PT=%d PD=%s SR=8000 FD=%d FO=%d FPP=1 PPS=%d PLC=3\r\n",
                                       {format_arg_int(payload_type), format_arg_str(name), format_arg_int(ms),
                                        format_arg_int(port.last_payload_length),
                                        format_arg_int(ms > 0 ? 1000 / ms : 0)});
    }
    const ip_port& remote = port.rtp_remote;
    // A 16-byte address is IPv6, and the local address must come from the socket of the same
    // family.
    int slot = remote.adr.length() == 16 ? audio_rtp6 : audio_rtp4;
    const ip_port& local = port.audio_local[slot];
    if (!remote.adr.empty() && local.port != 0) {
        str address = local.adr;
        // A wildcard address would tell a reader nothing, so one is looked up for the remote
        // address.
        if (address.empty() || is_unspecified_adr(address)) address = get_ip_adr(remote.adr);
        t.session_lines += address_line("LocalAddr", address, local.port, port.send_ssrc);
    }
    if (!remote.is_unset()) t.session_lines += address_line("RemoteAddr", remote.adr, remote.port, port.recv_ssrc);
    for (const auto& [source, packets] : port.source_packets) {
        auto bytes = port.source_bytes.find(source);
        t.session_lines += format_text("x-Packets:IP=%s PORT=%d PACKETS=%d BYTES=%d\r\n",
                                       {format_arg_str(ip_adr_to_text(source.adr, false)), format_arg_int(source.port),
                                        format_arg_uint(packets),
                                        format_arg_uint(bytes == port.source_bytes.end() ? 0 : bytes->second)});
    }
    return t;
}

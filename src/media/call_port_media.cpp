#include "media/call_port_media.h"
#include "core/callback.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/ip_port.h"
#include "sip/call_ports.h"

provider<void(int, char)> call_dtmf_process("call_dtmf_process", provider_need::optional);
provider<void(int)> dtlsclean_send("dtlsclean_send", provider_need::optional);

namespace {

// The port's RTP time-out passed without media. The hang-up itself belongs to
// the call legs; the timer only has to find the port again.
void rtp_hangup_timeout(int index) { (void)call_port_find(index); }

bool rtp_hangup_named = false;

}  // namespace

char dtmf_code_character(int code) {
    if (code >= 0 && code <= 9) return char('0' + code);
    if (code == 10) return '*';
    if (code == 11) return '#';
    if ((code >= '0' && code <= '9') || code == '*' || code == '#' || code == 'F') return char(code);
    if (code == 16) return 'R';
    if (code == 31) return 'S';
    return 0;
}

void call_port_dtmf_event(call_port& port, int code) {
    char key = dtmf_code_character(code);
    if (key) call_dtmf_process(port.index, key);
}

void on_stun(call_port&, const str&, const ip_port&) {}

void dtls_input(call_port&, const str&, const ip_port&) {}

void pcap_add_rtp(call_port&, bool, const str&, const ip_port&, const ip_port&, const str&) {}

void rtp_arrival(call_port& port, bool dtls_clean) {
    if (dtls_clean && port.dtls_peer_known) dtlsclean_send(call_port_call_object(port.index));
    if (port.rtp_timeout_seconds == 0) return;
    if (!rtp_hangup_named) {
        rtp_hangup_named = true;
        callback_function_register("call_port::rtp_hangup", callback_function_id(rtp_hangup_timeout));
    }
    port.rtp_hangup.start(control_timer_queue, usec_from_seconds(port.rtp_timeout_seconds),
                          callback_argument(rtp_hangup_timeout, port.index));
}

void port_transcription_flush(call_port& port) {
    port.transcription.clear();
    port.transcription_start = usec_time();
}

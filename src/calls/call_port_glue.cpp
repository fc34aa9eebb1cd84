/*
 * Passes requests from the call features on to the SIP call ports, filling in what the features
 * leave open, such as the tenant's maximum call duration. The functions hold no state and report
 * no errors; the two that create a port return the port layer's index unchanged.
 */
#include "calls/call_port_glue.h"
#include "calls/call_queries.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/str.h"
#include "media/media_event_handlers.h"
#include "sip/call_port_interface.h"
#include "sip/call_ports.h"
#include "sip/incoming_call.h"
#include "sip/leg_control.h"

void port_accept_call(bool accepted, bool trusted, int tenant, const incoming_call& call, const str& address,
                      const str& host, const credential_pairs& credentials) {
    // A refused call keeps nothing it could authenticate with, but is
    // challenged in the realm a known caller would see, so that refusals do
    // not show which users exist.
    static const credential_pairs none;
    // Trust counts only together with acceptance: a refused call with trusted set still goes on as
    // untrusted, with an empty address and a duration of 0.
    call_port_admit(tenant, accepted ? address : str(), call.call_id, host, accepted ? credentials : none, false,
                    false, false, accepted && trusted, accepted ? domain_max_call_duration(tenant) : 0);
}

void port_set_credentials(const str& port_key, const credential_pairs& credentials) {
    call_port_set_credentials(port_key, credentials);
}

int port_create_outbound(outbound_leg leg, const credential_pairs& credentials) {
    // The leg is a copy, so the caller's own stays as it was. A leg that arrives with a duration
    // of 300 goes out with 0.
    leg.credentials = credentials;
    leg.multicast = str();
    leg.max_duration = 0;
    leg.pcap_path = str();
    leg.pcap_account = 0;
    return call_port_create_outbound(leg);
}

int port_create_multicast(int tenant, const str& call_id, const str& target, const str& display, const str& codec) {
    // Calls the port layer directly, because port_create_outbound would clear both the multicast
    // target and the duration set here.
    outbound_leg leg;
    leg.tenant = tenant;
    leg.call_id = call_id;
    leg.multicast = target;
    leg.to = display;
    leg.codecs = codec;
    leg.max_duration = domain_max_call_duration(tenant);
    return call_port_create_outbound(leg);
}

void port_link_media(const str& source_key, const str& receiving_key) {
    call_port_set_destinations(source_key, {receiving_key}, {});
}

void port_send_refer(const str& port_key, const str& target) { call_port_send_refer(port_key, target); }

void port_set_mute(const str& port_key, bool muted, int account) {
    // The port is muted whatever the account is; only the message depends on it. The value is
    // written without quotes, so clients read a JSON boolean: {"action":"mute","muted":true}.
    call_port_conference_mute(port_key, muted);
    if (account_is_extension(account))
        account_websocket_send(account, format_text("{\"action\":\"mute\",\"muted\":%s}",
                                                    {format_arg_str(str(muted ? "true" : "false"))}));
}

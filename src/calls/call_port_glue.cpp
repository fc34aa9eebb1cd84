#include "calls/call_port_glue.h"
#include "calls/call_queries.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/str.h"
#include "media/media_event_handlers.h"
#include "sip/call_port_interface.h"
#include "sip/call_ports.h"
#include "sip/incoming_call.h"
#include <vector>

namespace {

// The port layer takes credentials as two lists in the same order.
void split(const credential_pairs& credentials, std::vector<str>& users, std::vector<str>& passwords) {
    users.clear();
    passwords.clear();
    for (const sip_credential& c : credentials) {
        users.push_back(c.user);
        passwords.push_back(c.password);
    }
}

}  // namespace

void port_accept_call(bool accepted, bool trusted, int tenant, const incoming_call& call, const str& address,
                      const str& host, const credential_pairs& credentials) {
    std::vector<str> users, passwords;
    if (!accepted) {
        // A refused call keeps nothing it could authenticate with, but is
        // challenged in the realm a known caller would see, so that refusals
        // do not show which users exist.
        call_port_admit(tenant, str(), call.call_id, host, users, passwords, false, false, false, false, 0);
        return;
    }
    split(credentials, users, passwords);
    call_port_admit(tenant, address, call.call_id, host, users, passwords, false, false, false, trusted,
                    domain_max_call_duration(tenant));
}

void port_set_credentials(const str& port_key, const credential_pairs& credentials) {
    std::vector<str> users, passwords;
    split(credentials, users, passwords);
    call_port_set_credentials(port_key, users, passwords);
}

int port_create_outbound(outbound_leg leg, const credential_pairs& credentials) {
    split(credentials, leg.credential_users, leg.credential_passwords);
    leg.multicast = str();
    leg.max_duration = 0;
    leg.pcap_path = str();
    leg.pcap_account = 0;
    return call_port_create_outbound(leg);
}

int port_create_multicast(int tenant, const str& call_id, const str& target, const str& display, const str& codec) {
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
    call_port_conference_mute(port_key, muted);
    if (account_is_extension(account))
        account_websocket_send(account, format_text("{\"action\":\"mute\",\"muted\":%s}",
                                                    {format_arg_str(str(muted ? "true" : "false"))}));
}

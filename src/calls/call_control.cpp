#include "calls/call_control.h"
#include "storage/replication.h"
#include "calls/call_dispatch.h"
#include "calls/call_dtmf.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/leg_events.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "media/dtls_media.h"
#include "media/media_engine.h"
#include "media/media_protocol.h"
#include "sip/call_ports.h"
#include "storage/table.h"
#include "calls/call_records.h"

// The port of a leg has ended: the leg goes with its CDR rows, and the last
// leg takes the call object with it.
void leg_port_closed(const str& port_index, const str& returned_text, const str& report) {
    if (port_index.empty()) return;
    port_hung_up(port_index, returned_text, report);
}

void leg_playback_ended(int port_index, const str& file_name) { port_playback_ended(port_index, file_name); }

void leg_dtmf_key(int port_index, char key) { port_dtmf(port_index, key); }

// SRTP that authenticates under a browser leg's DTLS keys means both ends
// finished that leg's handshake: what its session kept for it is not needed
// any more. Legs still in their own handshake (the other browser of a call
// between two) keep theirs.
void call_dtlsclean_signal(int call_object) {
    for (int leg : cobj_active_legs(call_object)) {
        str key = legs.get(leg, leg_col::port_key);
        call_port* port = key.empty() ? nullptr : call_port_find(key.to_int());
        if (!port || !port->webrtc || port->offer.security.get().remote_audio_crypto.remote_key.empty()) continue;
        dtls_session_clean(port->call_id);
    }
}


// A notice after an upload must leave the upload where it is: only the
// callers that mean a deletion remove the file, before their notice.
void media_file_invalidate(int tenant, const str& file_name, bool quiet) {
    if (file_name.empty()) return;
    str fields = media_field_item(media_field::tenant, tenant);
    fields += media_field_item(media_field::cache_name, file_name);
    fields += media_field_item(media_field::quiet, str(flag_text(quiet)));
    post_to_rtp_thread(media_command::media_file_changed, fields);
    // Systems sharing the tenant read the file from the root database.
    replicate_audio_file(tenant, file_name);
}

void media_file_invalidate_quiet(int tenant, const str& file_name) { media_file_invalidate(tenant, file_name, true); }

str dialplan_in_use_by(int dial_plan) {
    str plan(dial_plan);
    if (int tenant = domains::rows.find(domains::default_dialplan, plan))
        return format_text("domain %s", {format_arg_str(domain_name(tenant))});
    for (column rooms : {domains::roomdp, domains::roomdp0, domains::roomdp1})
        if (int tenant = domains::rows.find(rooms, plan))
            return format_text("rooms %s", {format_arg_str(domain_name(tenant))});
    if (int account = users::rows.find(users::dial_plan, plan))
        return format_text("user %s", {format_arg_str(account_address(account))});
    if (int queue = acds::rows.find(acds::callback_dialplan, plan)) {
        int account = users::rows.find(users::type, acds_table_name, users::id, str(queue));
        return format_text("acd %s", {format_arg_str(account_address(account))});
    }
    if (int trunk = trunks::rows.find(trunks::dialplan, plan))
        return format_text("trunk %s", {format_arg_str(trunks::rows.get(trunk, trunks::name))});
    return str();
}

provider<void(int, const str&, const str&, const str&, const str&, const str&)> dnd_switch("dnd_switch",
                                                                                     provider_need::required);

void account_set_dnd_simple(int account, const str& source, const str& value) {
    dnd_switch(account, source, value, str(), str(), str());
}

void port_call_terminate(int port_index) {
    // The leg gives up the index now: a later port there is another call.
    int leg = port_leg_detach(port_index);
    if (!leg) return;
    if (legs.get(leg, leg_col::state) == "terminated") {
        LOG_AT(log_sip, 5, 0, format_text("Leg %d already terminated", {format_arg_int(leg)}));
        return;
    }
    int call_object = legs.get(leg, leg_col::call);
    if (!call_object) return;
    int tenant = cobjs.get(call_object, cobj_col::domain);
    // Named by the port: the port's own log lines carry its index.
    LOG_AT(log_sip, 5, tenant, format_text("Terminating call %d", {format_arg_int(port_index)}));
    call_object_hangup(call_object, 486, str("Busy Here"), false);
}

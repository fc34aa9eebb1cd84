/*
 * Builds one flat JSON object from sizes, table statistics and module reports gathered across the
 * daemon. Three passes fill one local collector: plain counters first, then the tables and call
 * stores, then the modules' own statistics. The collector turns each value into a finished key and
 * value text as it arrives and joins the texts at the end, so the order of the calls is the order
 * of the members in the answer. Nothing here checks that a key is used only once.
 */
#include "app/memory_statistics.h"
#include "calls/call_expiry.h"
#include "calls/mos_histograms.h"
#include "clients/identity_login.h"
#include "clients/webclient.h"
#include "crypto/tls.h"
#include "net/access_list.h"
#include "calls/call_records.h"
#include "config/columns/accesslist.h"
#include "config/columns/acds.h"
#include "config/columns/activity.h"
#include "config/columns/admins.h"
#include "config/columns/adrbook.h"
#include "config/columns/apptokens.h"
#include "config/columns/astatd.h"
#include "config/columns/astath.h"
#include "config/columns/astatm.h"
#include "config/columns/astatw.h"
#include "config/columns/attendants.h"
#include "config/columns/audiofiles.h"
#include "config/columns/autocallback.h"
#include "config/columns/availbegin.h"
#include "config/columns/availdata.h"
#include "config/columns/billcdr.h"
#include "config/columns/billcfg.h"
#include "config/columns/billdata.h"
#include "config/columns/blocklist.h"
#include "config/columns/btmpl.h"
#include "config/columns/callingcards.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/cells.h"
#include "config/columns/certificates.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/colines.h"
#include "config/columns/conferences.h"
#include "config/columns/connections.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/dnsentries.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/emails.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/fcmregs.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/gstatd.h"
#include "config/columns/gstath.h"
#include "config/columns/gstatm.h"
#include "config/columns/gstatw.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/images.h"
#include "config/columns/integrations.h"
#include "config/columns/ipeis.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/locations.h"
#include "config/columns/login.h"
#include "config/columns/macs.h"
#include "config/columns/messages.h"
#include "config/columns/mohs.h"
#include "config/columns/orbits.h"
#include "config/columns/outbounds.h"
#include "config/columns/pnp_parms.h"
#include "config/columns/recs.h"
#include "config/columns/regidx.h"
#include "config/columns/registrations.h"
#include "config/columns/schedules.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/smsprovider.h"
#include "config/columns/srvflags.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/timelines.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/weblogin.h"
#include "config/columns/webpages.h"
#include "config/columns/wipers.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/syslog_collector.h"
#include "core/timer.h"
#include "crypto/rsa.h"
#include "features/feature_hooks.h"
#include "integrations/csta/csta_monitors.h"
#include "integrations/soap/soap_messages.h"
#include "storage/object_store.h"
#include "features/queues/queue_lists.h"
#include "features/voicemail/mailbox_statistics.h"
#include "features/messages/instant_messages.h"
#include "media/conference_mixer.h"
#include "media/media_engine.h"
#include "media/media_sources.h"
#include "media/port_media_state.h"
#include "net/access_list.h"
#include "net/interfaces.h"
#include "net/network_services.h"
#include "provisioning/dialog/blf_statistics.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/ringtones.h"
#include "script/script_statistics.h"
#include "sip/answer_bounds.h"
#include "sip/call_ports.h"
#include "sip/pending_packets.h"
#include "sip/publish_state.h"
#include "sip/sip_services.h"
#include "sip/tunnel_server.h"
#include "storage/disk_table.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "web/legacy_pages.h"
#include "web/web_services.h"
#include "web/web_session.h"
#include <vector>

namespace {

// Collects the members of one JSON object in call order. The overloads of add differ in the
// value's type and all end in the one that takes finished JSON, so callers need not know how a
// table or a number is rendered. A new kind of value needs one more overload and no change in
// text().
class members {
public:
    // The value goes in exactly as given, without quoting or checking, so it must already be
    // complete JSON. Plain words or an empty text would leave the key with nothing valid behind it
    // and make the whole answer unparsable.
    void add(const char* key, const str& json) {
        items.push_back(format_text("%j:%s", {format_arg_cstr(key), format_arg_str(json)}));
    }
    // Integers of other widths, the literal 0 included, convert to int64_t and land here. The cast
    // to long loses nothing on 64-bit Linux, where both types have 64 bits, and the str built from
    // it selects the JSON overload, so the call does not recurse.
    void add(const char* key, int64_t n) { add(key, str(long(n))); }
    // The declared type of the rows decides between this and the next overload: a table reports
    // its index statistics, a disk_table its summary. The members of add_tables therefore need not
    // share one shape.
    void add(const char* key, const table& t) { add(key, t.index_stats_json()); }
    void add(const char* key, const disk_table& t) { add(key, t.summary_json()); }
    void add(const char* key, const call_objects& s) { add(key, s.stats_json()); }
    void add(const char* key, const call_legs& s) { add(key, s.stats_json()); }
    // Joins the collected members without changing them, so it can be called more than once. Two
    // items "a":1 and "b":2 become {"a":1,"b":2}, and an empty collector gives {}.
    str text() const {
        str out("{");
        for (size_t i = 0; i < items.size(); i++) {
            if (i) out += ',';
            out += items[i];
        }
        out += '}';
        return out;
    }

private:
    std::vector<str> items;
};

// Adds mainly plain numbers, read at the moment of the call. Readers may rely on the order, so a
// new counter goes to the end and not next to a related one. The key often differs from the
// function behind it: reg_ins comes from registrar_instance_count, srvtrunks from
// trunk_object_count.
void add_counters(members& m) {
    m.add("call_port_index", call_port_index_size());
    m.add("ip_adr_cache", ip_adr_cache_size());
    m.add("reg_ins", registrar_instance_count());
    m.add("ipadr2regs", registrar_address_count());
    m.add("confmixs", conference_mixer_count());
    m.add("srvtrunks", trunk_object_count());
    m.add("log_entries", int64_t(log_buffer_global().records.size()));
    m.add("srv_queue", server_queue_length());
    m.add("publishers", publish_count());
    m.add("moh_rtps", moh_rtp_count());
    m.add("tls_sessions", tls_session_count());
    m.add("ringtone_entries", ringtone_count());
    m.add("pnp_entries", pnp_definition_tenant_count());
    m.add("pnp_user_agent", pnp_prefix_user_agent_count());
    // A constant: the key keeps its place in the fixed order, but no queue is read for it.
    m.add("ctrl_queue", 0);
    m.add("sessions", web_session_count());
    m.add("web_requests", web_requests_size());
    m.add("current_ajax_acd_agents", ajax_acd_agent_count());
    m.add("current_ajax_acd_calls", ajax_acd_call_count());
    m.add("authentication_failures", authentication_failures_count());
    m.add("authentication_list", authentication_list_count());
    m.add("pending_callids", pending_callid_count());
    m.add("pending_packets", pending_packet_count());
    m.add("rtp_thread_queue", media_timer_count());
    m.add("http_thread_queue", int64_t(control_timer_queue.count()));
    // callback_statistics_json hands over ready-made JSON, so this value goes in without the
    // conversion that the counts around it need.
    m.add("callback_objects", callback_statistics_json());
    m.add("timeout_objects", int64_t(live_timer_count()));
    // Ours, after the counters a reader of the fixed order knows: the bytes
    // all legs' SIP packet logs hold together, bounded as a whole.
    m.add("sip_packet_logs", sip_packet_log_bytes);
    // The bounds on what callers not proven make the daemon hold: the
    // pending packets answering them now, and what each bound shed so far.
    m.add("unproven_packets", unproven_packet_count());
    // Unlike unproven_packets, which falls again as answers finish, this and the next value are
    // running totals; a rise between two readings shows that a bound took effect.
    m.add("unproven_packets_shed", int64_t(unproven_packets_shed()));
    m.add("unproven_call_ports_shed", int64_t(unproven_call_ports_shed()));
    // The bytes the pending answers hold, bounded as a whole.
    m.add("pending_answer_bytes", int64_t(pending_answer_bytes()));
}

// Adds one member for each listed table and for the call stores. The key is a fixed name in the
// answer, independent of the namespace that holds the rows: administrators reads admins,
// button_templates reads btmpl, chat_history reads chist and intrs reads integrations. Renaming a
// table in the code must therefore leave the key alone, or readers of the answer lose the member.
void add_tables(members& m) {
    m.add("domains", domains::rows);
    m.add("domain_alias", domain_alias::rows);
    m.add("users", users::rows);
    m.add("user_alias", user_alias::rows);
    m.add("groups", groups::rows);
    m.add("group_permissions", group_permissions::rows);
    m.add("administrators", admins::rows);
    m.add("extensions", extensions::rows);
    m.add("apptokens", apptokens::rows);
    m.add("dnsentries", dnsentries::rows);
    m.add("emails", emails::rows);
    m.add("extlog", extlog::rows);
    m.add("login", login::rows);
    m.add("weblogin", weblogin::rows);
    m.add("macs", macs::rows);
    m.add("ipeis", ipeis::rows);
    m.add("button_templates", btmpl::rows);
    m.add("cells", cells::rows);
    m.add("attendants", attendants::rows);
    m.add("auto_callbacks", autocallback::rows);
    m.add("callingcards", callingcards::rows);
    m.add("hunts", hunts::rows);
    m.add("hoots", hoots::rows);
    m.add("srvflags", srvflags::rows);
    m.add("ivrnodes", ivrnodes::rows);
    m.add("doors", doors::rows);
    m.add("acds", acds::rows);
    m.add("conferences", conferences::rows);
    m.add("orbits", orbits::rows);
    m.add("schedules", schedules::rows);
    m.add("wipers", wipers::rows);
    m.add("registrations", registrations::rows);
    m.add("regidx", regidx::rows);
    m.add("timelines", timelines::rows);
    m.add("fcmregs", fcmregs::rows);
    m.add("dial_plan", dial_plan::rows);
    m.add("dial_plan_entry", dial_plan_entry::rows);
    // cobjs and legs are not column tables but the live call stores; their own overloads of add
    // ask them for stats_json.
    m.add("cobjs", cobjs);
    m.add("legs", legs);
    m.add("messages", messages::rows);
    m.add("syncedcontacts", syncedcontacts::rows);
    m.add("adrbook", adrbook::rows);
    m.add("chat", chat::rows);
    m.add("chat_history", chist::rows);
    m.add("sms_provider", smsprovider::rows);
    m.add("sms_number", smsnumber::rows);
    m.add("sms_policy", smspolicy::rows);
    m.add("sms_opting", smsopting::rows);
    m.add("activity_log", activity::rows);
    m.add("group_avail", availdata::rows);
    m.add("user_avail", availbegin::rows);
    m.add("trunks", trunks::rows);
    m.add("trunk_cdr", cdrt::rows);
    m.add("obj_cdr", cdr::rows);
    m.add("ext_cdr", cdre::rows);
    m.add("ivr_cdr", cdri::rows);
    // The next eight members pair a gstat table with an astat table for each of m, w, d and h. The
    // letter moves from the end of the table name to the front of stat, so gstatm becomes
    // groups_mstat and astath becomes agents_hstat.
    m.add("groups_mstat", gstatm::rows);
    m.add("agents_mstat", astatm::rows);
    m.add("groups_wstat", gstatw::rows);
    m.add("agents_wstat", astatw::rows);
    m.add("groups_dstat", gstatd::rows);
    m.add("agents_dstat", astatd::rows);
    m.add("groups_hstat", gstath::rows);
    m.add("agents_hstat", astath::rows);
    m.add("auto_recs", recs::rows);
    m.add("colines", colines::rows);
    m.add("mohs", mohs::rows);
    m.add("audiofiles", audiofiles::rows);
    m.add("pnp_parms", pnp_parms::rows);
    m.add("accesslist", accesslist::rows);
    m.add("blocklist", blocklist::rows);
    m.add("connections", connections::rows);
    m.add("webpages", webpages::rows);
    m.add("certificates", certificates::rows);
    m.add("outbounds", outbounds::rows);
    m.add("locations", locations::rows);
    m.add("images", images::rows);
    m.add("billing_config", billcfg::rows);
    m.add("billing_accounts", billdata::rows);
    m.add("intrs", integrations::rows);
    m.add("billing_cdr", billcdr::rows);
    m.add("csta_sessions", csta_sessions.stats_json());
}

// Adds the statistics that modules put together themselves. Their text is inserted unread, so one
// malformed report spoils the whole answer and not just its own member. Some keys differ from
// their source: actionurl comes from identity_logins_json, dialog from cobj_counters_json.
void add_module_statistics(members& m) {
    m.add("csta", csta_statistics());
    m.add("sbc", access_list_statistics_json());
    m.add("acd", acd_memory_counters());
    m.add("actionurl", identity_logins_json());
    m.add("attendant", attendant_statistics_json());
    m.add("ctd", ctd_statistics_json());
    m.add("dialog", cobj_counters_json());
    m.add("extcall", extcall_object_counts());
    // The size of the tunnel map is read here and handed in, so webs_statistics_json need not ask
    // the tunnel server for it.
    m.add("webs", webs_statistics_json(tunnel_map_size()));
    m.add("script", js_statistics_json());
    m.add("blf", blf_statistics_json());
    m.add("mailbox", mailbox_memory_statistics());
    m.add("registration", registration_statistics_json());
    m.add("instant_messages", message_queue_statistics());
    m.add("api", api_statistics_json());
    m.add("syslog", syslog_collector_counts());
    m.add("rsa", rsa_cache_statistics());
    m.add("pnp", pnp_statistics_json());
}

}  // namespace

str memory_statistics_json() {
    members m;
    add_counters(m);
    add_tables(m);
    add_module_statistics(m);
    return m.text();
}

str empty_json_object() { return str("{}"); }

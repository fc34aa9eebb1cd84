#include "app/memory_statistics.h"
#include "calls/call_expiry.h"
#include "calls/mos_histograms.h"
#include "clients/client_services.h"
#include "clients/identity_login.h"
#include "clients/webclient.h"
#include "crypto/tls.h"
#include "net/access_list.h"
#include "config/catalogue.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/syslog_collector.h"
#include "core/timer.h"
#include "crypto/rsa.h"
#include "features/feature_hooks.h"
#include "integrations/csta/csta_monitors.h"
#include "storage/object_store.h"
#include "features/queues/queue_lists.h"
#include "features/voicemail/mailbox_statistics.h"
#include "features/messages/instant_messages.h"
#include "media/conference_mixer.h"
#include "media/media_engine.h"
#include "media/media_sources.h"
#include "net/access_list.h"
#include "net/interfaces.h"
#include "net/network_services.h"
#include "provisioning/dialog/blf_statistics.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/ringtones.h"
#include "script/script_statistics.h"
#include "sip/call_ports.h"
#include "sip/pending_packets.h"
#include "sip/publish_state.h"
#include "sip/sip_services.h"
#include "storage/disk_table.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "web/web_services.h"
#include "web/web_session.h"
#include <vector>

namespace {

class members {
public:
    void add(const char* key, const str& json) {
        items.push_back(format_text("%j:%s", {format_arg_cstr(key), format_arg_str(json)}));
    }
    void add(const char* key, int64_t n) { add(key, str(long(n))); }
    void add(const char* key, const table& t) { add(key, t.index_stats_json()); }
    void add(const char* key, const disk_table& t) { add(key, t.summary_json()); }
    void add(const char* key, const object_store& s) { add(key, s.stats_json()); }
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

void add_counters(members& m) {
    m.add("call_port_index", call_port_index_size());
    m.add("ip_adr_cache", ip_adr_cache_size());
    m.add("reg_ins", registrar_instance_count());
    m.add("ipadr2regs", registrar_address_count());
    m.add("confmixs", conference_mixer_count());
    m.add("srvtrunks", trunk_object_count());
    m.add("log_entries", int64_t(log_buffer_global().records.size()));
    m.add("srv_queue", csta_queue_count());
    m.add("publishers", publish_count());
    m.add("moh_rtps", moh_rtp_count());
    m.add("tls_sessions", tls_session_count());
    m.add("ringtone_entries", ringtone_count());
    m.add("pnp_entries", pnp_definition_tenant_count());
    m.add("pnp_user_agent", pnp_prefix_user_agent_count());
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
    m.add("callback_objects", callback_statistics_json());
    m.add("timeout_objects", int64_t(live_timer_count.load()));
}

void add_tables(members& m) {
    m.add("domains", domains);
    m.add("domain_alias", domain_alias);
    m.add("users", users);
    m.add("user_alias", user_alias);
    m.add("groups", groups);
    m.add("group_permissions", group_permissions);
    m.add("administrators", admins);
    m.add("extensions", extensions);
    m.add("apptokens", apptokens);
    m.add("dnsentries", dnsentries);
    m.add("emails", emails);
    m.add("extlog", extlog);
    m.add("login", login);
    m.add("weblogin", weblogin);
    m.add("macs", macs);
    m.add("ipeis", ipeis);
    m.add("button_templates", btmpl);
    m.add("cells", cells);
    m.add("attendants", attendants);
    m.add("auto_callbacks", autocallback);
    m.add("callingcards", callingcards);
    m.add("hunts", hunts);
    m.add("hoots", hoots);
    m.add("srvflags", srvflags);
    m.add("ivrnodes", ivrnodes);
    m.add("doors", doors);
    m.add("acds", acds);
    m.add("conferences", conferences);
    m.add("orbits", orbits);
    m.add("schedules", schedules);
    m.add("wipers", wipers);
    m.add("registrations", registrations);
    m.add("regidx", regidx);
    m.add("timelines", timelines);
    m.add("fcmregs", fcmregs);
    m.add("dial_plan", dial_plan);
    m.add("dial_plan_entry", dial_plan_entry);
    m.add("cobjs", cobjs);
    m.add("legs", legs);
    m.add("messages", messages);
    m.add("syncedcontacts", syncedcontacts);
    m.add("adrbook", adrbook);
    m.add("chat", chat);
    m.add("chat_history", chist);
    m.add("sms_provider", smsprovider);
    m.add("sms_number", smsnumber);
    m.add("sms_policy", smspolicy);
    m.add("sms_opting", smsopting);
    m.add("activity_log", activity);
    m.add("group_avail", availdata);
    m.add("user_avail", availbegin);
    m.add("trunks", trunks);
    m.add("trunk_cdr", cdrt);
    m.add("obj_cdr", cdr);
    m.add("ext_cdr", cdre);
    m.add("ivr_cdr", cdri);
    m.add("groups_mstat", gstatm);
    m.add("agents_mstat", astatm);
    m.add("groups_wstat", gstatw);
    m.add("agents_wstat", astatw);
    m.add("groups_dstat", gstatd);
    m.add("agents_dstat", astatd);
    m.add("groups_hstat", gstath);
    m.add("agents_hstat", astath);
    m.add("auto_recs", recs);
    m.add("colines", colines);
    m.add("mohs", mohs);
    m.add("audiofiles", audiofiles);
    m.add("pnp_parms", pnp_parms);
    m.add("accesslist", accesslist);
    m.add("blocklist", blocklist);
    m.add("connections", connections);
    m.add("webpages", webpages);
    m.add("certificates", certificates);
    m.add("outbounds", outbounds);
    m.add("locations", locations);
    m.add("images", images);
    m.add("billing_config", billcfg);
    m.add("billing_accounts", billdata);
    m.add("intrs", integrations);
    m.add("billing_cdr", billcdr);
    m.add("csta_sessions", csta_sessions.stats_json());
}

void add_module_statistics(members& m) {
    m.add("csta", csta_statistics());
    m.add("sbc", access_list_statistics_json());
    m.add("acd", acd_memory_counters());
    m.add("actionurl", identity_logins_json());
    m.add("attendant", attendant_statistics_json());
    m.add("ctd", ctd_statistics_json());
    m.add("dialog", cobj_counters_json());
    m.add("extcall", extcall_object_counts());
    m.add("webs", webs_statistics_json());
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

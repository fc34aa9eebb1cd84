/*
 * Applies feature changes that a phone sends as XML: call forwarding, do not disturb and agent
 * sign-in. feature_event_from_phone picks the account to change, has the body read into one
 * feature_request and then carries out a single kind of change. Forwarding and do-not-disturb
 * changes are entered in the account's log with the address of the phone's registration before the
 * setting is written.
 */
#include "sip/feature_events.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/xml.h"
#include <cstdint>

provider<void(int, unsigned, int)> notify_feature_event("notify_feature_event", provider_need::optional);
provider<void(int, int)> mwi_notify("mwi_notify", provider_need::optional);
// Optional, so the caller tests provided() first and drops the request when nobody supplies it.
provider<void(int, const str&, const str&)> dnd_set_simple("dnd_set_simple", provider_need::optional);

namespace {

// The values one body carries; later elements overwrite earlier ones.
struct feature_request {
    str forwarding_type;   // lower-cased
    str activate_forward;  // lower-cased
    str destination;
    str dnd_on;            // lower-cased
    str ring_count;
    str agent_state;       // lower-cased
    bool forwarding = false;
    bool dnd = false;
    bool agent = false;
};

// Each pass takes one element off the front of rest, which is what ends the loop. Names are
// compared without namespace prefix and in lower case; unknown ones are ignored. The destination
// and ring count keep the text as sent.
void read_children(const xml_element& element, feature_request& r) {
    str rest = element.content_raw();
    while (!rest.empty()) {
        xml_element child(xml_next_element(rest), 0);
        str name = xml_local_name(child.tag_name()).to_lower();
        if (name == "forwardingtype") r.forwarding_type = child.content().to_lower();
        else if (name == "activateforward") r.activate_forward = child.content().to_lower();
        else if (name == "forwarddn") r.destination = child.content();
        else if (name == "donotdisturbon") r.dnd_on = child.content().to_lower();
        else if (name == "ringcount") r.ring_count = child.content();
        else if (name == "requestedagentstate") r.agent_state = child.content().to_lower();
    }
}

// Elements of other names are skipped along with their children. All recognised elements fill the
// same record, so two of them in one body share its fields.
feature_request read_body(const str& body) {
    feature_request r;
    str rest = body;
    while (!rest.empty()) {
        xml_element element(xml_next_element(rest), 0);
        str name = xml_local_name(element.tag_name()).to_lower();
        if (name == "setforwarding") r.forwarding = true;
        else if (name == "setdonotdisturb") r.dnd = true;
        else if (name == "setagentstate") r.agent = true;
        else continue;
        read_children(element, r);
    }
    return r;
}

// The texts of one kind of forwarding and the setting it writes.
struct forward_kind {
    // Must be lower case, since it is compared with text already lowered.
    const char* type;
    const char* setting;
    const char* set_text;
    // Takes two texts, the account name and then the destination, while set_text takes the
    // destination alone and cleared_text none.
    const char* blocked_text;
    const char* cleared_text;
};

const forward_kind forward_kinds[] = {
    {"forwardimmediate", "cfa", "Call forward to %s set from phone",
     "Call forward on %s to %s from phone blocked because of policy", "Call forward cleared from phone"},
    {"forwardbusy", "cfb", "Call forward on busy to %s set from phone",
     "Call forward on on busy %s to %s from phone blocked because of policy", "Call forward on busy cleared from phone"},
    {"forwardnoans", "cfn", "Call forward on no answer to %s set from phone",
     "Call forward on on no answer %s to %s from phone blocked because of policy",
     "Call forward on no answer cleared from phone"},
};

void apply_forwarding(int tenant, int target, int row, const feature_request& r) {
    const forward_kind* kind = nullptr;
    for (const forward_kind& k : forward_kinds)
        if (r.forwarding_type == k.type) kind = &k;
    if (!kind) return;
    str setting(kind->setting);
    // Anything but "true" clears the forwarding, including a body without the element. Clearing
    // asks no policy.
    if (r.activate_forward != "true") {
        extlog_add_for_account(target, registration_address_session(row), str(kind->cleared_text));
        account_set_setting(target, setting, str());
        return;
    }
    // Checked before anything is written, so a refused destination leaves the earlier forwarding
    // in force and shows up only in the general log.
    if (!call_forward_permitted(tenant, target, r.destination)) {
        LOG_AT_WITH_DOMAIN(log_general, 3, tenant,
                           format_text(kind->blocked_text,
                                       {format_arg_str(account_name(target)), format_arg_str(r.destination)}));
        return;
    }
    // The phone counts rings and the setting holds seconds, at five seconds a ring: 4 rings become
    // 20. Without a ring count the stored timeout stays as it is.
    if (setting == "cfn" && !r.ring_count.empty()) {
        // Wide enough for any count the phone may send.
        int64_t seconds = int64_t(r.ring_count.trim(str(" \t\r\n")).to_int()) * 5;
        extlog_add_for_account(target, registration_address_session(row),
                               format_text("Call forward on no answer to %s after %d seconds set from phone",
                                           {format_arg_str(r.destination), format_arg_int64(seconds)}));
        account_set_setting(target, extensions::cfn_timeout, str(long(seconds)));
    } else {
        extlog_add_for_account(target, registration_address_session(row),
                               format_text(kind->set_text, {format_arg_str(r.destination)}));
    }
    // Written last, so for no-answer forwarding the new timeout is already in place when the
    // destination takes effect.
    account_set_setting(target, setting, r.destination);
}

}  // namespace

void feature_event_from_phone(int account, int row, const str& body) {
    int tenant = account_domain_id(account);
    // When the lookup by the account's name finds an extension, the change goes to that extension
    // instead of the account the phone registered with.
    int desk = find_extension_by_cfr(tenant, account_name(account));
    int target = desk > 0 ? desk : account;
    feature_request r = read_body(body);
    // One kind per body: forwarding wins over do not disturb, and that over the agent state.
    if (r.forwarding) {
        apply_forwarding(tenant, target, row, r);
    } else if (r.dnd) {
        // Without the call layer nothing would change: no entry claims it did.
        if (!dnd_set_simple.provided()) return;
        extlog_add_for_account(target, registration_address_session(row),
                               format_text("DND set to %s set from phone", {format_arg_str(r.dnd_on)}));
        // Any text other than "true" switches it off, whereas the log entry shows the text as the
        // phone sent it.
        dnd_set_simple(target, str(), str(r.dnd_on == "true" ? "true" : "false"));
    } else if (r.agent) {
        // ready, notready, workingaftercall: the queues keep their state.
        if (r.agent_state == "loggedon") acd_agent_login_switch(target, true, str());
        else if (r.agent_state == "loggedoff") acd_agent_login_switch(target, false, str());
    }
}

// A row of 0 or less gives an origin with no address, so callers need not check for a registration
// first.
event_origin registration_address_session(int row) {
    event_origin origin;
    if (row > 0) origin.address = registrations::rows.get(row, registrations::adr);
    return origin;
}


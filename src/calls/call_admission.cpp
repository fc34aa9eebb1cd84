/*
 * Takes a routed call through a fixed series of checks and stops at the first refusal, which has
 * by then been answered to the caller. The emergency flag is worked out first, because the call
 * limits and the hot-desk and hotel rules are skipped when it is set. The routing state is both
 * input and output: a trunk's fallback number or the hot desking code can replace the destination,
 * and later checks then see the new one. Trunk calls end with the caller's number and score being
 * updated.
 */
#include "calls/call_admission.h"
#include "calls/call_limits.h"
#include "calls/call_prompts.h"
#include "calls/caller_screening.h"
#include "calls/co_lines.h"
#include "calls/number_rewriting.h"
#include "calls/ring_devices.h"
#include "calls/room_restrictions.h"
#include "calls/route_incoming_call.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/address_texts.h"
#include "sip/incoming_call.h"
#include "sip/phone_number_forms.h"
#include "sip/uri.h"
#include "storage/table.h"

namespace {

str local_number(int tenant, const str& number) {
    return phone_number_forms::domain_local_number(tenant, number);
}

void refuse_unavailable(const incoming_call& call, const str& cause) {
    answer_incoming_call(call, 503, str("Service Unavailable"), cause);
}

// Empty for an account that is not an extension, so the "hotdesk" and "hotel" comparisons fail for
// it without a test of their own.
str extension_use(int account) { return account_is_extension(account) ? account_setting(account, extensions::euse) : str(); }

}  // namespace

void cobusy_answer(const str& cobusy, int& status, str& reason) {
    int blank = cobusy.find(' ');
    str first = blank < 0 ? cobusy : cobusy.left(blank);
    // Status and reason are judged separately. "486 Busy Here" gives 486 with "Busy Here", "503"
    // gives 503 with "Line Unavailable", and "200 OK" gives 500 but keeps "OK".
    status = first.to_int();
    reason = blank < 0 ? str() : safe_reason_phrase(cobusy.substr(blank + 1));
    // SIP codes below 400 are provisional, success or redirect answers, which would not refuse the
    // call.
    if (status < 400 || status > 699) status = 500;
    if (reason.empty()) reason = str("Line Unavailable");
}

bool admit_incoming_call(const incoming_call& call, routing_state& r) {
    int tenant = r.tenant;
    r.destination_account = r.destination.empty() ? 0 : account_find_by_alias(tenant, r.destination);
    // The local form is used for this test only; r.destination keeps its own form.
    r.destination_emergency = is_emergency_number(tenant, local_number(tenant, r.destination));
    if (r.destination_account && r.destination_emergency) {
        LOG_AT_WITH_DOMAIN(log_app, 3, tenant,
                           format_text("Port %s: Calling user %s conflicts with an emergency number",
                                       {format_arg_str(call.call_id), format_arg_str(r.destination)}));
        // The emergency number wins over an extension with the same number: without the account,
        // the call is not taken for one to that extension.
        r.destination_account = 0;
    }
    if (r.trunk) {
        sip_uri target = sip_uri::from_parts(str("sip"), r.destination, domain_name(tenant), str());
        name_addr to = call.to, contact = call.contact;
        if (!coline_allocate(r.trunk, str("o"), 0, target.to_text(), to.to_text(), contact.to_text(), r.co_line)) {
            str codest = trunks::rows.get(r.trunk, trunks::codest);
            // Having no free line is not yet a refusal. A trunk with codest set sends the call to
            // that number and admission goes on; only an empty codest leads to the cobusy answer.
            if (!codest.empty()) {
                r.destination = account_normalize_phone_number(tenant, codest);
            } else {
                int status = 500;
                str reason;
                cobusy_answer(trunks::rows.get(r.trunk, trunks::cobusy), status, reason);
                answer_incoming_call(call, status, reason, str("no free CO line of the trunk"));
                return false;
            }
        }
    }
    bool emergency = r.destination_emergency;
    // The emergency flag is tested first in each of these conditions, so for such a call the
    // limits are not even consulted.
    if (!emergency && !call_limit_allows(tenant, 1, r.trunk != 0)) {
        LOG_AT_WITH_DOMAIN(log_general, 2, tenant,
                           format_text("Port %s: Reject call because of too many calls in domain",
                                       {format_arg_str(call.call_id)}));
        refuse_unavailable(call, str("too many calls in the tenant"));
        return false;
    }
    // A call without a calling account has no line limit to check.
    if (!emergency && r.account && !account_can_take_call(r.account, true, false, 1)) {
        LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                           format_text("Port %s: Reject call because of too many calls for extension %s",
                                       {format_arg_str(call.call_id), format_arg_str(account_name(r.account))}));
        refuse_unavailable(call, str("too many calls of the extension"));
        return false;
    }
    str euse = extension_use(r.account);
    if (!emergency && euse == "hotdesk") {
        str code = domains::rows.get(tenant, domains::code_cfr);
        // A hot-desk phone may only dial the hot desking code, so a tenant without one leaves it
        // nothing to dial and the call is refused.
        if (code.empty()) {
            LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                               format_text("Port %s: Reject call for hotdesk account %s because there is no hot "
                                           "desking star code available",
                                           {format_arg_str(call.call_id), format_arg_str(account_name(r.account))}));
            refuse_unavailable(call, str("no hot desking star code"));
            return false;
        }
        // Other numbers are redirected, not refused. If the code were *70, "*70123" would pass
        // unchanged and "200" would become "*70".
        if (!r.destination.starts_with(code)) {
            LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                               format_text("Port %s: Redirect call to %s because hotdesk account %s is not allowed "
                                           "to make call to %s",
                                           {format_arg_str(call.call_id), format_arg_str(code),
                                            format_arg_str(account_name(r.account)), format_arg_str(r.destination)}));
            r.destination = code;
        }
    }
    if (!emergency && euse == "hotel" && room_call_restricted(tenant, r.account, r.destination)) {
        refuse_unavailable(call, str("the room may not call the number"));
        return false;
    }
    if (r.trunk) {
        str user = r.rewritten_caller.uri.get_user();
        // Runs for every trunk call, together with the score; only the use of the returned number
        // depends on the trunk's stir setting.
        str number = caller_stir_shaken(r.trunk, user, r.score);
        if (!trunks::rows.get(r.trunk, trunks::stir).empty()) {
            r.rewritten_caller.uri.set_user(number);
            str shown = r.shown_caller.uri.get_user();
            // Drops what follows the user part's first semicolon, so "5550100;x=1" is shown as
            // "5550100".
            int semi = shown.find(';');
            if (semi >= 0) r.shown_caller.uri.set_user(shown.left(semi));
        }
    }
    return true;
}

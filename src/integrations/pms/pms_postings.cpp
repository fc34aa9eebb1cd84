/*
 * Turns events of the phone system into records for the hotel's PMS. The hooks registered at the
 * end take a tenant number, find its link, log and pass on to the matching posting function, which
 * checks the tenant's switch where there is one and builds a FIAS record or UHLL message by the
 * link's type. Wake-up postings share the link's wakeup_requests map: a request stores its date
 * and time there, and a cancellation or result takes the entry out to quote the same moment.
 */
#include "integrations/pms/pms_postings.h"
#include "calls/pms_postings_hooks.h"
#include "config/accounts.h"
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "integrations/pms/fias_records.h"
#include "integrations/pms/pms_link.h"
#include "integrations/pms/uhll_messages.h"
#include "sip/address_texts.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/timezone.h"
#include <map>

namespace {

// Only the exact text "false" switches a posting off; an empty or other value leaves it on.
bool switched_off(int tenant, column setting) { return domains::rows.get(tenant, setting) == "false"; }

str two(int value) { return str(value, 2); }

void bill_log(int tenant, const str& text) { LOG_AT(log_bill, 8, tenant, text); }

// Expects the number with its leading plus. With country "1" and area "212", +12125550100 is L,
// +14155550100 is LD and +442075550100 is F. Without a country code the result is F.
str charge_class(int tenant, const str& number) {
    str country = domains::rows.get(tenant, domains::country_code), area = domains::rows.get(tenant, domains::area_code);
    // The area must not be empty: the prefix would then be the country alone, and every number of
    // that country would count as L.
    if (!country.empty() && number.starts_with(str("+") + country + area) && !area.empty()) return str("L");
    if (!country.empty() && number.starts_with(str("+") + country)) return str("LD");
    return str("F");
}

void call_charge_hook(int tenant, const str& number, const str& charge, const str& room, int64_t start_seconds,
                      int duration) {
    // A tenant without a link has nobody to report to, so the hooks end here quietly.
    pms_connection* link = pms_link_of(tenant);
    if (!link) return;
    bill_log(tenant, format_text("PMS: CDR sent from domain %s", {format_arg_str(domain_name(tenant))}));
    // The PMS gets the start in the tenant's own time zone, not in that of the server.
    local_time_fields start = time_to_local_fields(start_seconds, timezone_of_domain(tenant));
    pms_post_call_charge(*link, number, charge, room, start, duration);
}

void wakeup_result_hook(int tenant, const str& room, const str& status) {
    // The log line below is written for both dialects, since the test for FIAS comes later, in the
    // posting function.
    pms_connection* link = pms_link_of(tenant);
    if (!link) return;
    bill_log(tenant, format_text(status == "OK" ? "PMS: Wake up successful for domain %s, room %s"
                                                : "PMS: Wake up failed for domain %s, room %s",
                                 {format_arg_str(domain_name(tenant)), format_arg_str(room)}));
    pms_post_wakeup_result(*link, room, status);
}

void room_status_hook(int tenant, const str& room, const str& code) {
    pms_connection* link = pms_link_of(tenant);
    if (!link) return;
    bill_log(tenant, format_text("PMS: Room cleaned message sent from domain %s", {format_arg_str(domain_name(tenant))}));
    pms_post_room_status(*link, room, code);
}

void wakeup_request_hook(int tenant, const str& room, const str& time) {
    pms_connection* link = pms_link_of(tenant);
    if (!link) return;
    bill_log(tenant, format_text("PMS: Wake up time set for domain %s, room %s",
                                 {format_arg_str(domain_name(tenant)), format_arg_str(room)}));
    pms_post_wakeup_request(*link, room, time);
}

}  // namespace

void pms_post_call_charge(pms_connection& link, const str& number, const str& charge, const str& room,
                          const local_time_fields& start, int duration) {
    int tenant = link.tenant;
    if (switched_off(tenant, domains::uhll_call_charge)) return;
    // The PMS is shown the domain's local form, while charge_class further down still needs the
    // full number with its country code.
    str local = phone_number_forms::domain_local_number(tenant, number);
    if (duration < 0) duration = 0;
    if (link.is_fias()) {
        str date, time;
        pms_date_time_text(start, date, time);
        std::map<str, str> fields;
        fields[str("DA")] = date;
        fields[str("TI")] = time;
        // Hours, minutes and seconds run together: 3725 seconds become 01, 02 and 05, so "010205".
        fields[str("DU")] = two(duration / 3600) + two(duration / 60 % 60) + two(duration % 60);
        fields[str("PC")] = charge_class(tenant, number);
        // FIAS sends "0" for a call without a charge, while UHLL below leaves the field out.
        fields[str("TA")] = charge.empty() ? str("0") : charge;
        fields[str("PT")] = str("C");
        fields[str("RN")] = room;
        fields[str("DD")] = local;
        link.send_fias(fias_record(str("PS"), fields));
        return;
    }
    str message = uhll_header(link, 67, uhll_next_transaction(), 9999);
    message += uhll_field(25, local);
    if (!charge.empty()) message += uhll_field(149, charge);
    message += uhll_field(174, room);
    // Month comes first, and neither date nor time is padded, so 5 March 2024 is "3/5/2024".
    message += uhll_field(196, format_text("%d/%d/%d", {format_arg_int(start.month), format_arg_int(start.day),
                                                        format_arg_int(start.year)}));
    message += uhll_field(197, format_text("%d:%d:%d", {format_arg_int(start.hour), format_arg_int(start.minute),
                                                        format_arg_int(start.second)}));
    // There is no hour part: 3725 seconds become "62:05".
    message += uhll_field(198, two(duration / 60) + str(":") + two(duration % 60));
    link.send_uhll(message);
}

void pms_post_room_status(pms_connection& link, const str& room, const str& code) {
    int tenant = link.tenant;
    if (switched_off(tenant, domains::uhll_maid_code)) return;
    // UHLL passes the maid code on unchanged; only FIAS needs the translation below.
    if (!link.is_fias()) {
        link.send_uhll(uhll_header(link, 17, uhll_next_transaction(), 9999) + uhll_field(174, room) +
                       uhll_field(144, code));
        return;
    }
    // A room without an account counts as vacant.
    int account = account_find_by_alias(tenant, room);
    bool occupied = account > 0 && account_setting(account, extensions::checked_in) == "true";
    // The code picks an odd base of 1, 3 or 5, and an occupied room takes the even number after
    // it. Code "2" in an occupied room gives 2, code "8" in a vacant one gives 5, and a code not
    // listed gives 3 or 4.
    int status = 3;
    if (code == "2" || code == "3" || code == "4" || code == "5" || code == "6" || code == "9") status = 1;
    else if (code == "8") status = 5;
    if (occupied) ++status;
    std::map<str, str> fields;
    fields[str("RN")] = room;
    fields[str("RS")] = str(status);
    link.send_fias(fias_record(str("RE"), fields));
}

void pms_post_dnd(pms_connection& link, const str& room, const str& state) {
    if (switched_off(link.tenant, domains::uhll_dnd)) return;
    if (!link.is_fias()) {
        link.send_uhll(uhll_header(link, 19, uhll_next_transaction(), 9999) + uhll_field(174, room) +
                       uhll_field(175, room) + uhll_field(144, state));
        return;
    }
    std::map<str, str> fields;
    // Only "1" turns into Y; an empty or other state is sent as N.
    fields[str("DN")] = state == "1" ? str("Y") : str("N");
    fields[str("RN")] = room;
    link.send_fias(fias_record(str("RE"), fields));
}

// At 23:50:20 a wish for 06:30 gives 390 - 1430 + 1440 = 400 minutes, which lands on 06:30:20 the
// next day. The added 1440 keeps the difference from going negative before the remainder. A wish
// for the current minute gives 0 and returns now, not tomorrow.
int64_t pms_wakeup_moment(int64_t now_seconds, const local_time_fields& now_local, int hour, int minute) {
    int now_minute = now_local.hour * 60 + now_local.minute;
    int wanted = (hour % 24) * 60 + minute % 60;
    int ahead = (wanted - now_minute + 1440) % 1440;
    return now_seconds + int64_t(ahead) * 60;
}

void pms_post_wakeup_request(pms_connection& link, const str& room, const str& time) {
    if (!link.is_fias()) return;
    std::map<str, str> fields;
    fields[str("RN")] = room;
    // A cancellation must name the moment that was announced, so it is read from the stored entry;
    // with none pending, nothing is sent.
    if (time.empty()) {
        auto it = link.wakeup_requests.find(room);
        if (it == link.wakeup_requests.end()) return;
        // The entry is split at its first colon, so the date part must not contain one; the time
        // part may.
        int colon = it->second.find(':');
        fields[str("DA")] = it->second.left(colon);
        fields[str("TI")] = it->second.substr(colon + 1);
        link.wakeup_requests.erase(it);
        link.send_fias(fias_record(str("WC"), fields));
        return;
    }
    // Current time and wake-up moment are both converted in this zone, so the date sent is the
    // hotel's, also when the wish falls past midnight.
    str zone = timezone_of_domain(link.tenant);
    int64_t now = int64_t(usec_time::now().seconds());
    int64_t moment = pms_wakeup_moment(now, time_to_local_fields(now, zone), time.field(0, ':').to_int(),
                                       time.field(1, ':').to_int());
    str date, clock;
    pms_date_time_text(time_to_local_fields(moment, zone), date, clock);
    if (!link.wakeup_requests.count(room)) link.wakeup_requests[room] = date + str(":") + clock;
    fields[str("DA")] = date;
    fields[str("TI")] = clock;
    link.send_fias(fias_record(str("WR"), fields));
}

void pms_post_wakeup_result(pms_connection& link, const str& room, const str& status) {
    if (!link.is_fias()) return;
    // Without a pending request there is no date and time to quote, so the result is not reported.
    auto it = link.wakeup_requests.find(room);
    if (it == link.wakeup_requests.end()) return;
    int colon = it->second.find(':');
    std::map<str, str> fields;
    fields[str("AS")] = status;
    fields[str("DA")] = it->second.left(colon);
    fields[str("TI")] = it->second.substr(colon + 1);
    fields[str("RN")] = room;
    // The entry goes only after its parts are copied, because erasing invalidates the iterator. A
    // second result for the same request then finds nothing and sends nothing.
    link.wakeup_requests.erase(it);
    link.send_fias(fias_record(str("WA"), fields));
}

void pms_postings_start() {
    pms_call_charge_post.provide(call_charge_hook);
    pms_wakeup_result_post.provide(wakeup_result_hook);
    pms_room_status_post.provide(room_status_hook);
    pms_wakeup_request_post.provide(wakeup_request_hook);
}

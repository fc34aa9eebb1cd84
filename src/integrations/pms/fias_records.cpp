/*
 * Turns each incoming record into changes on the tenant's extensions: the first two characters
 * choose the branch, the fields are picked out of the raw text as needed, and the room actions do
 * the guest's arrival, departure or move. A link start record is answered instead with a
 * description of this side, stamped with the tenant's local time. No parsed form of a record is
 * kept. What lasts between records is the link's map of wake-up requests by room, which WR fills
 * and WC clears.
 */
#include "integrations/pms/fias_records.h"
#include "config/account_change.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/version.h"
#include "features/do_not_disturb.h"
#include "integrations/pms/pms_actions.h"
#include "integrations/pms/pms_link.h"
#include "util/timezone.h"

namespace {

void bill_log(int tenant, int level, const str& text) { LOG_AT(log_bill, level, tenant, text); }

str two(int value) { return str(value, 2); }

// Applied to values only, not to ids or the type: "Lee|RN9" comes out as "LeeRN9" and so cannot
// pose as a second field.
str field_value(const str& value) {
    str out;
    for (int i = 0; i < value.length(); ++i) {
        int c = value.at(i);
        if (c == '|' || c == 0x02 || c == 0x03 || c == '\r' || c == '\n') continue;
        out += char(c);
    }
    return out;
}

// Sends LD, then the LR descriptions, then LA. The tenant is copied before the first send, because
// after it the link is looked up by tenant each time and the sequence ends once none is found; do
// not use the reference or an earlier pointer after a send.
void link_start(pms_connection& link) {
    str date, time;
    pms_now_text(link.tenant, date, time);
    int tenant = link.tenant;
    // The ids after FL are run together without separators: GC announces GF, GN, RN, RO and CS,
    // the ones fias_receive reads for it. Keep both in step when a field is added.
    const char* const records[] = {"LR|RIGI|FLGFGNRNCS|", "LR|RIGC|FLGFGNRNROCS|", "LR|RIGO|FLRN|",
                                   "LR|RIRE|FLRNDNRS|",   "LR|RIWR|FLRNDATI|",     "LR|RIPS|FLRNTADUDDPTDATIPC|",
                                   "LR|RIPA|FLRNASDATI|", "LR|RIWC|FLRNDATI|",     "LR|RIWA|FLRNDATIAS|"};
    link.send_fias(format_text("LD|DA%s|IFPB|TI%s|V#%s|RL2000|",
                               {format_arg_str(date), format_arg_str(time), format_arg_str(version_string())}));
    for (const char* record : records) {
        pms_connection* self = pms_link_of(tenant);
        if (!self) return;
        self->send_fias(str(record));
    }
    if (pms_connection* self = pms_link_of(tenant)) self->send_fias(fias_stamped_record(tenant, str("LA")));
}

}  // namespace

void pms_date_time_text(const local_time_fields& local, str& date, str& time) {
    date = two(local.year % 100) + two(local.month) + two(local.day);
    time = two(local.hour) + two(local.minute) + two(local.second);
}

void pms_now_text(int tenant, str& date, str& time) {
    local_time_fields local = time_to_local_fields(int64_t(usec_time::now().seconds()), timezone_of_domain(tenant));
    pms_date_time_text(local, date, time);
}

// Type PS with RN "101" and TA "500" gives "PS|RN101|TA500|".
str fias_record(const str& type, const std::map<str, str>& fields) {
    if (fields.empty()) return str();
    str out = type + str("|");
    for (const auto& field : fields) out += field.first + field_value(field.second) + str("|");
    return out;
}

str fias_stamped_record(int tenant, const str& type) {
    str date, time;
    pms_now_text(tenant, date, time);
    return format_text("%s|DA%s|TI%s|", {format_arg_str(type), format_arg_str(date), format_arg_str(time)});
}

// Walks the pieces between separators and returns the first whose two leading characters are the
// id: in "GI|RN101|GNLee|", RN gives "101". A missing field and a field without a value both give
// an empty text, so callers cannot tell them apart.
str fias_field(const str& record, const str& id) {
    int start = 0;
    while (start <= record.length()) {
        int end = record.find(str("|"), start);
        str piece = end < 0 ? record.substr(start) : record.substr(start, end - start);
        if (piece.length() >= 2 && piece.left(2) == id) return piece.substr(2);
        if (end < 0) break;
        start = end + 1;
    }
    return str();
}

void fias_receive(pms_connection& link, const str& record) {
    int tenant = link.tenant;
    bill_log(tenant, 8, format_text("PMS: Received %s", {format_arg_str(record)}));
    str type = record.left(2);
    auto field = [&](const char* id) { return fias_field(record, str(id)); };
    if (type == "LS" && record.length() >= 2) {
        // Nothing may touch link after this call, since the link is looked up afresh during the
        // sends.
        link_start(link);
    } else if (type == "LA") {
    } else if (type == "PA") {
        str room = field("RN"), status = field("AS");
        bill_log(tenant, 8,
                 format_text(status == "OK" ? "PMS: Call charge PS posted correctly for room %s, PA status = %s"
                                            : "PMS: Call charge PS response for room %s, PA status = %s",
                             {format_arg_str(room), format_arg_str(status)}));
    } else if (type == "GI" || type == "GC") {
        str first = field("GF"), last = field("GN"), room = field("RN"), level = field("CS"), old = field("RO");
        // Joined into one text here and split again at check-in, where the last word alone becomes
        // the display name.
        str name = first.empty() ? last : first + str(" ") + last;
        // The old room number decides, not the record type: without RO, a GC is handled as a
        // check-in of the same room, which changes nothing there if the names and flags already
        // match.
        if (old.empty()) {
            pms_check_in(tenant, name, room);
            pms_set_access_level(tenant, room, level);
        } else {
            pms_room_change(tenant, old, room, name, level, pms_move_kind::fias);
        }
    } else if (type == "GO") {
        str room = field("RN");
        pms_check_out(tenant, room, room);
    } else if (type == "RE") {
        str room = field("RN"), dnd = field("DN");
        int account = account_find_by_alias(tenant, room);
        if (account > 0)
            account_set_dnd(account, str("auto"), str(dnd == "Y" ? "true" : "false"), str(), str("eot"), str());
        bill_log(tenant, 8, format_text("PMS: DND %s on station %s", {format_arg_str(dnd), format_arg_str(room)}));
    } else if (type == "WR") {
        str room = field("RN"), date = field("DA"), time = field("TI");
        // The setting holds hours and minutes only: "063000" becomes "06:30".
        str wake = time.left(2) + str(":") + time.substr(2, 2);
        // The first request of a room stays in the map until WC erases it; the setting below takes
        // the time of each new one.
        if (!link.wakeup_requests.count(room)) link.wakeup_requests[room] = date + str(":") + time;
        bill_log(tenant, 8, format_text("Set wakeup time to %s", {format_arg_str(time)}));
        int account = account_find_by_alias(tenant, room);
        if (account > 0) account_set_setting(account, extensions::wakeup, wake);
    } else if (type == "WC") {
        str room = field("RN");
        bill_log(tenant, 8, format_text("Clear wakeup time for %s", {format_arg_str(room)}));
        link.wakeup_requests.erase(room);
        int account = account_find_by_alias(tenant, room);
        if (account > 0) account_set_setting(account, extensions::wakeup, str());
    } else {
        bill_log(tenant, 4, format_text("PMS: Unknown message type: %s", {format_arg_str(type)}));
    }
}

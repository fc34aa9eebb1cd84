/*
 * Chooses which call recording a phone user hears next, marks recordings heard or unheard, mails a
 * note about one, and ends an announcement recording that is discarded. The recording functions
 * meet in the call's item, the id of the current recording: recording_step writes it, while
 * recording_mark_heard and recording_follow_up_email read it. A recording marked heard drops out
 * of the choice, so recording_step has to work out where it stood.
 */
#include "features/codes/recordings.h"
#include "calls/call_control.h"
#include "calls/call_recording.h"
#include "clients/email_compose.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/catalogue.h"
#include "config/columns/cdr.h"
#include "config/columns/recs.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/moh_prompts.h"
#include "config/time_policy.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "features/codes/starcode_call.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <vector>

namespace {

// Without keyed text the caller's own account is meant. A result of 0 makes recording_step answer
// not_exist.
int target_of(const starcode_call& view) {
    return view.keyed.empty() ? view.account : account_find_by_alias(view.domain, view.keyed);
}

// The ascending order matters: recording_step takes the last id as the newest and finds places by
// comparing ids.
std::vector<int> candidates(int target) {
    column owner = account_is_extension(target) ? recs::e : recs::a;
    std::vector<int> ids;
    for (int id : recs::rows.find_all(owner, str(target)))
        if (recs::rows.get(id, recs::s).empty()) ids.push_back(id);
    return ids;  // ascending
}

// Zero padding keeps the width fixed: the fields 2024, 3, 5, 9, 7 and 42 give 20240305090742.
str start_digits(int64_t seconds, const str& zone) {
    local_time_fields f = time_to_local_fields(seconds, zone);
    return format_text("%04d%02d%02d%02d%02d%02d",
                       {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day),
                        format_arg_int(f.hour), format_arg_int(f.minute), format_arg_int(f.second)});
}

}  // namespace

void recording_mark_heard(starcode_call& view, bool heard) {
    int id = view.item.to_int();
    if (!recs::rows.exists(id)) return;
    recs::rows.set(id, recs::s, str(heard ? "r" : ""), true);
}

bool recording_follow_up_email(starcode_call& view) {
    int id = view.item.to_int();
    str call_id = id > 0 ? recs::rows.get(id, recs::c) : str();
    int record = call_id.empty() ? 0 : cdr::rows.last_where(cdr::i, call_id);
    if (record == 0) return false;
    int tenant = cdr::rows.get(record, cdr::d).to_int();
    // The start is told in the time zone of the account that gets the mail, not that of the
    // recording's owner.
    str start = start_digits(cdr::rows.get(record, cdr::t0).to_long(), timezone_of_account(view.account));
    str body = format_text("From: %s\r\nTo: %s\r\nDomain: %s\r\nStart: %s\r\n",
                           {format_arg_str(cdr::rows.get(record, cdr::f)), format_arg_str(cdr::rows.get(record, cdr::t)),
                            format_arg_str(domain_name(tenant)), format_arg_str(start)});
    email_header_list headers;
    email_headers_set(str("Content-Type"), str("text/plain"), headers, true);
    email_headers_set(str("Subject"), str("Follow-up on recording"), headers, true);
    email_send_to_account(view.account, body, headers, email_attachment_list());
    return true;
}

starcode_phase recording_step(starcode_call& view, int n) {
    int target = target_of(view);
    if (target == 0) return starcode_phase::not_exist;
    // With access to own recordings switched off, even the own account needs one of the two group
    // permissions.
    bool own = target == view.account && recording_access_own_enabled();
    if (!own && !group_permission_for(view.domain, view.account, target, str("playrec")) &&
        !group_permission_for(view.domain, view.account, target, str("manrec"))) {
        if (view.call) cobj_log(view.call, log_app, 5, view.domain, str("No permission to play next file"), str());
        return starcode_phase::not_allowed;
    }
    std::vector<int> ids = candidates(target);
    int current = view.item.to_int();
    int chosen = 0;
    if (current == 0) {
        chosen = ids.empty() ? 0 : ids.back();
    } else {
        // A current recording just marked heard is no candidate any more: its
        // place is where it would stand, so that "next" moves on from it.
        int place = 0;
        bool present = false;
        for (int id : ids) {
            if (id == current) present = true;
            if (id < current) place++;
        }
        int index;
        // With unheard ids 10, 20, 30 and current 20, place is 1 and n = 1 gives index 2, id 30.
        // Once 20 is heard the list is 10, 30 and index 1 already is the next one, hence the n - 1
        // below; n = -1 gives 10 in both cases.
        if (present) index = place + n;
        else if (n < 0) index = place + n;
        else if (n > 0) index = place + n - 1;
        else index = place;
        // A step past either end stores 0, so the step after it starts again from the newest.
        chosen = index >= 0 && index < int(ids.size()) ? ids[size_t(index)] : 0;
        if (!present && n == 0) chosen = current;
    }
    view.item = str(chosen);
    return starcode_phase::rec_play2;
}

void announcement_recording_discard(starcode_call& view) {
    // The words used are table (0), row (1), file (2), column (3) and value (5); padding to six
    // keeps these indexes valid for a short descriptor.
    std::vector<str> w = str_split(view.keyed, ' ', -1);
    while (w.size() < 6) w.push_back(str());
    int row = w[1].is_integer() ? w[1].to_int() : 0;
    if (!table_name_is_memory_table(w[0]) || row == 0 || w[0] == "cobjs" || w[0] == "legs") return;
    table& rows = table_by_name(w[0]);
    // Decoding after the split lets the value contain blanks, written as %20.
    rows.set(row, column_named(rows, w[3]), url_decode_form(w[5], false), true, true);
    port_start_recording(legs.get(view.leg, leg_col::port_key), str("prompt"), str(), str("ulaw"), false, str());
    media_file_invalidate(view.domain, w[2], false);
}

/*
 * Manages which trunk line is held by a user's seizure or by a leg. A line counts as free when its
 * leg cell reads as 0 and its user cell is empty or the seizure there has expired. Allocation only
 * picks a line; occupying it is the separate step of binding a leg, and releasing the leg or the
 * seizure frees it again. Binding and releasing also schedule a dialog state update for the line's
 * account.
 */
#include "calls/co_lines.h"
#include "calls/call_legs.h"
#include "config/catalogue.h"
#include "config/columns/colines.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table_column.h"
#include "config/trunk_form.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "net/blocking.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/text.h"
#include <vector>

namespace {

const str col_type("type");

// Read for every line of a trunk on every call: by number, not by name.
constinit const table_column line_leg(colines::rows, colines::leg), line_user(colines::rows, colines::user), line_type(colines::rows, colines::type),
    line_in(colines::rows, colines::in);

// The line's account: the users row of type colines whose id is the line.
void line_changed(int line) {
    int account = users::rows.find(users::type, colines_table_name, users::id, str(line));
    if (account) dialog_state_schedule_update(account);
}

// Asking has a side effect: a seizure found to be expired is released on the spot, so the caller
// may take the line at once.
bool line_free_of_user(int line) { return line_user.of(line).empty() || coline_expire_seizure(line); }

// Whether the URI that the line's ih names carries its in parameter with the
// value iv.
bool line_selected(int line, const str& request_uri, const str& to, const str& contact) {
    const str& parameter = line_in.of(line);
    str where = colines::rows.get(line, colines::ih);
    sip_uri uri = where == "to"        ? name_addr::from_text(to).uri
                  : where == "contact" ? name_addr::from_text(contact).uri
                                       : sip_uri::from_text(request_uri);
    // The presence test keeps a line with an empty iv from matching a URI that lacks the parameter
    // altogether.
    return uri.has_parameter(parameter) && uri.get_parameter(parameter) == colines::rows.get(line, colines::iv);
}

void notify_all_busy(int trunk) {
    if (trunks::rows.get(trunk, trunks::send_email) != "true") return;
    str subject = format_text("CO-line allocation failed on trunk %s", {format_arg_str(trunks::rows.get(trunk, trunks::name))});
    str body = format_text("All lines %s are busy. This is a notification email. Do not reply.",
                           {format_arg_str(trunk_coline_list(trunk))});
    admin_notification_send(trunks::rows.get(trunk, trunks::domain).to_int(), setting_email_coline_allocation, subject,
                            text_wrap_lines(body, 72), str(), true, true);
}

}  // namespace

// Clears the seizure cells and enters the leg, so from here on the line is busy through its leg
// and no longer subject to the seizure timeout.
void coline_bind_leg(int line, int leg) {
    if (!colines::rows.exists(line)) return;
    colines::rows.set(line, colines::user, str(), false, false);
    colines::rows.set(line, colines::ts, str(), false, false);
    colines::rows.set(line, colines::leg, str(leg), true, true);
    line_changed(line);
}

void coline_release_leg(int leg) {
    // Without this test, a leg of 0 would be searched for as "0", which allocation reads as a line
    // without a leg.
    if (leg <= 0) return;
    for (int line : colines::rows.find_all(colines::leg, str(leg))) {
        colines::rows.set(line, colines::user, str(), false, false);
        colines::rows.set(line, colines::ts, str(), false, false);
        colines::rows.set(line, colines::leg, str(), true, true);
        line_changed(line);
    }
}

bool coline_expire_seizure(int line) {
    if (!colines::rows.exists(line)) return false;
    // An empty or malformed stamp reads as time 0: a very old seizure.
    int64_t age = usec_time::diff_seconds(scheduler_now(), usec_time::from_hex(colines::rows.get(line, colines::ts)));
    // The limit itself still counts as valid: with a timeout of 30, an age of 30 seconds keeps the
    // seizure and 31 ends it.
    if (age <= int64_t(setting_value(setting_seize_timeout).to_int())) return false;
    coline_release(line);
    return true;
}

bool coline_allocate(int trunk, const str& excluded_type, int account, const str& request_uri, const str& to,
                     const str& contact, int& line) {
    line = 0;
    int_set lines = colines::rows.find_all(colines::trunk, str(trunk));
    if (lines.size() == 0) return true;
    // The account's own live seizure wins before the type and selection tests; an expired one is
    // released here and the normal search goes on.
    if (account) {
        int seized = colines::rows.find(colines::user, str(account));
        if (seized && !coline_expire_seizure(seized)) {
            line = seized;
            return true;
        }
    }
    std::vector<int> candidates;
    for (int candidate : lines) {
        // The leg is tested before the user, so the seizure test, which may release the line, is
        // not run on a line that carries a call.
        if (line_leg.of(candidate).to_int() != 0) continue;
        if (!line_free_of_user(candidate)) continue;
        if (line_type.of(candidate) == excluded_type) continue;
        candidates.push_back(candidate);
    }
    // All candidates are tried for a selection match before the first one is taken as the
    // fallback, so a matching line wins even when it comes last.
    for (int candidate : candidates) {
        if (!line_in.of(candidate).empty() && line_selected(candidate, request_uri, to, contact)) {
            line = candidate;
            return true;
        }
    }
    if (!candidates.empty()) {
        line = candidates.front();
        return true;
    }
    notify_all_busy(trunk);
    return false;
}

void coline_release(int line) {
    if (!colines::rows.exists(line)) return;
    colines::rows.set(line, colines::user, str(), false, false);
    // Written at once: the seizure's end is what a line key shows next.
    colines::rows.set(line, colines::ts, str(), true, true);
    line_changed(line);
}

void process_co_lines() {
    resource_scope scope("Process CO lines");
    // Lines without a user must be skipped: their empty stamp reads as very old, so they would be
    // released and announced again on each pass.
    for (int line : colines::rows.all_ids())
        if (!line_user.of(line).empty()) coline_expire_seizure(line);
}

/*
 * Keeps callback requests as table rows and starts one when both sides have no call legs.
 * autocallback_check() looks for a row through autocallback_find(), which also clears out expired
 * ones, and hands it to autocallback_start(), which deletes the row before placing the call.
 */
#include "features/auto_callback.h"
#include "calls/call_queries.h"
#include "calls/call_legs.h"
#include "calls/call_originator.h"
#include "calls/spoken_numbers.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/autocallback.h"
#include "config/columns/domains.h"
#include "config/endpoints.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"

namespace {


// "false" expires every request, and a whole number is the greatest age in seconds: with 3600 a
// row aged 3600 stays and one aged 3601 goes. Any other text keeps requests without limit.
bool expired(int row, const str& keep) {
    if (keep == "false") return true;
    str trimmed = keep.trim(' ');
    if (!trimmed.empty() && trimmed.is_integer()) {
        int64_t age = usec_time::diff_seconds(usec_time::now(), usec_time::from_seconds_text(autocallback::rows.get(row, autocallback::ts)));
        return trimmed.to_long() < age;
    }
    return false;
}

bool is_free(int account) { return account_leg_count(account) == 0; }

}  // namespace

int autocallback_find(int account, bool as_requester) {
    str keep = domains::rows.get(account_domain_id(account), domains::camp_enabled);
    if (keep.empty()) keep = setting_value(setting_camp_enabled);
    // Each pass either returns or deletes the expired row it found, so the next search reaches
    // another one.
    for (;;) {
        int row = autocallback::rows.find(as_requester ? autocallback::fuser : autocallback::tuser, str(account));
        if (!row) return 0;
        if (!expired(row, keep)) return row;
        autocallback::rows.delete_row(row);
    }
}

// Requests by others for this account come before its own. If the first such requester is busy,
// the account's own request gets its turn.
void autocallback_check(int account) {
    int row = autocallback_find(account, false);
    if (row) {
        int requester = autocallback::rows.get(row, autocallback::fuser).to_int();
        if (is_free(requester)) {
            autocallback_start(row);
            return;
        }
    }
    row = autocallback_find(account, true);
    if (!row) return;
    // Asked while the extension was free (it did not answer): only the
    // extension's own next free moment serves it.
    if (autocallback::rows.get(row, autocallback::active) == "true") return;
    if (is_free(autocallback::rows.get(row, autocallback::tuser).to_int())) autocallback_start(row);
}

void autocallback_start(int row) {
    int requester = autocallback::rows.get(row, autocallback::fuser).to_int();
    int extension = autocallback::rows.get(row, autocallback::tuser).to_int();
    int tenant = account_domain_id(extension);
    str first, from;
    if (requester) {
        // These two returns come before the deletion, so the request stays and a later check can
        // try again.
        if (account_in_dnd(requester, extension)) return;
        if (account_call_registrations(requester).contacts.empty()) return;
        autocallback::rows.delete_row(row);
        // Removes requests between the two in both directions, duplicates included, so one
        // callback settles them all. Both accounts were read before the row was deleted.
        autocallback::rows.delete_rows(autocallback::tuser, str(requester), autocallback::fuser, str(extension));
        autocallback::rows.delete_rows(autocallback::tuser, str(extension), autocallback::fuser, str(requester));
        first = account_name(requester);
        from = account_name_addr(requester, str());
    } else {
        // Read before the row is deleted. A text that is no number loses its request for good.
        first = autocallback::rows.get(row, autocallback::number);
        autocallback::rows.delete_row(row);
        if (!is_number_text(first)) return;
        // The number goes out as a number of the tenant: a stored text that
        // looks like an address must not pick the host the call goes to.
        from = format_text("<sip:%s@%s>", {format_arg_str(first), format_arg_str(domain_name(tenant))});
    }
    call_originator originator =
        call_originator::create(extension, from, account_name_addr(extension, str()), new_call_id());
    originator.start_camp_on(first, 30);
}

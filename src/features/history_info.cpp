/*
 * Splits the primary leg's stored History-Info into a list, empty when the call has no primary
 * leg, and appends the new target under the call's next number. A given reason is first put into
 * the target URI as a header, so the appended entry carries it.
 */
#include "features/history_info.h"
#include "calls/call_object.h"
#include "core/str.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "calls/call_records.h"

void history_info_for_outbound(int call, const str& uri, std::vector<str>& entries) {
    int primary = cobjs.get(call, cobj_col::primary_leg);
    history_info_split(primary > 0 ? legs.get(primary, leg_col::history_info) : str(), entries);
    // With 2 entries counted so far, this one gets 3 and the next 4.
    int n = cobjs.get(call, cobj_col::history_entries) + 1;
    cobjs.set(call, cobj_col::history_entries, n);
    table_row_changed(&cobjs, call);
    history_info_append(entries, uri, n);
}

void cobj_history_info_run(int call, int, const str& target, const str& reason, std::vector<str>& entries) {
    if (reason.empty()) {
        history_info_for_outbound(call, target, entries);
        return;
    }
    // A reason travels as the Reason header of the target URI.
    sip_uri uri = sip_uri::from_text(target);
    uri.set_header(str("Reason"), reason);
    history_info_for_outbound(call, uri.to_text(), entries);
}

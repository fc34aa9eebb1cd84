#include "features/codes/code_families.h"
#include "calls/call_statistics.h"
#include "calls/cdr_leg_delivery.h"
#include "calls/cdr_records.h"
#include "config/columns/adrbook.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/domains.h"
#include "core/str.h"
#include "features/codes/code_operations.h"
#include "features/codes/starcode_call.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/json.h"

namespace {

starcode_phase list_code(starcode_call& view, const str& argument, column entry_column, const char* value,
                         starcode_phase result, bool& go_on) {
    str number = argument;
    if (!number.empty()) number = phone_number_forms::domain_global_number(view.domain, number);
    if (view.call != 0 && address_book_mark_number(view, view.account, number, entry_column, str(value)))
        return result;
    go_on = true;
    return starcode_phase::other;
}

starcode_phase category_code(starcode_call& view, const str& argument) {
    int last = cdre::rows.last_where(cdre::u, str(view.account));
    if (last == 0) return starcode_phase::unavail;
    int64_t now = int64_t((starcode_now().v + 500000) / 1000000);
    if (now - cdre::rows.get(last, cdre::e).to_long() > 300) return starcode_phase::unavail;
    str cid = cdre::rows.get(last, cdre::cid);
    int row = cid.empty() ? 0 : cdr::rows.last_where(cdr::i, cid, cdr::d, str(view.domain));
    if (row == 0) return starcode_phase::unavail;
    if (argument.empty()) {
        view.keyed = str();
        view.item = str(row);
        view.party = cid;
        return starcode_phase::catprompt;
    }
    view.keyed = json_value::from_text(domains::rows.get(view.domain, domains::wuc)).get_string(argument);
    if (view.keyed.empty()) return starcode_phase::unavail;
    call_category_set(view.domain, row, cid, argument);
    return starcode_phase::catthanks;
}

}  // namespace

starcode_phase contact_code(starcode_call& view, const str& column, str&, const str& argument, bool& go_on) {
    go_on = false;
    if (column == "code_white") return list_code(view, argument, adrbook::type, "white", starcode_phase::white, go_on);
    if (column == "code_black") return list_code(view, argument, adrbook::type, "black", starcode_phase::black, go_on);
    if (column == "code_dnc") return list_code(view, argument, adrbook::dnc, "true", starcode_phase::dnc, go_on);
    if (column == "code_cat") return category_code(view, argument);
    if (column == "code_trace") return cdr_trace_last_call(view.account) ? starcode_phase::trace : starcode_phase::unavail;
    return starcode_phase::unavail;
}

#include "features/codes/code_families.h"
#include "calls/call_statistics.h"
#include "calls/cdr_leg_delivery.h"
#include "calls/cdr_records.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "features/codes/code_operations.h"
#include "features/codes/starcode_call.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/json.h"

namespace {

str list_code(starcode_call& view, const str& argument, const char* column, const char* value, const char* result,
              bool& go_on) {
    str number = argument;
    if (!number.empty()) number = phone_number_forms::domain_global_number(view.domain, number);
    if (view.call != 0 && address_book_mark_number(view, view.account, number, str(column), str(value)))
        return str(result);
    go_on = true;
    return str();
}

str category_code(starcode_call& view, const str& argument) {
    int last = cdre::rows.last_where(cdre::u, str(view.account));
    if (last == 0) return str("unavail");
    int64_t now = int64_t((starcode_now().v + 500000) / 1000000);
    if (now - cdre::rows.get(last, cdre::e).to_long() > 300) return str("unavail");
    str cid = cdre::rows.get(last, cdre::cid);
    int row = cid.empty() ? 0 : cdr::rows.last_where(cdr::i, cid, cdr::d, str(view.domain));
    if (row == 0) return str("unavail");
    if (argument.empty()) {
        view.keyed = str();
        view.item = str(row);
        view.party = cid;
        return str("catprompt");
    }
    view.keyed = json_value::from_text(domains::rows.get(view.domain, domains::wuc)).get_string(argument);
    if (view.keyed.empty()) return str("unavail");
    call_category_set(view.domain, row, cid, argument);
    return str("catthanks");
}

}  // namespace

str contact_code(starcode_call& view, const str& column, str&, const str& argument, bool& go_on) {
    go_on = false;
    if (column == "code_white") return list_code(view, argument, "type", "white", "white", go_on);
    if (column == "code_black") return list_code(view, argument, "type", "black", "black", go_on);
    if (column == "code_dnc") return list_code(view, argument, "dnc", "true", "dnc", go_on);
    if (column == "code_cat") return category_code(view, argument);
    if (column == "code_trace") return str(cdr_trace_last_call(view.account) ? "trace" : "unavail");
    return str("unavail");
}

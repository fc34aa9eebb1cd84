/*
 * Looks numbers up in the address-book table and reads or empties their do-not-call mark. Each
 * lookup goes through one helper that returns the first matching row id, or 0 when none matches;
 * the owner is the account id as text for a user's own book and empty for the tenant's shared one.
 */
#include "calls/do_not_call.h"
#include "config/columns/adrbook.h"
#include "core/str.h"
#include "storage/table.h"

namespace {

// The order matters to user_clear_do_not_call, which stops at the first column holding the number.
const column number_columns[] = {adrbook::number, adrbook::mobile, adrbook::fax};

int entry_of(int tenant, const str& owner, column field, const str& number) {
    return adrbook::rows.find_first(adrbook::domain, str(tenant), adrbook::user, owner, field, number);
}

// Only the exact text "true" counts as a mark.
bool marked(int entry) { return entry && adrbook::rows.get(entry, adrbook::dnc) == "true"; }

}  // namespace

bool adrbook_user_dnc(int tenant, int account, column field, const str& number) {
    return marked(entry_of(tenant, str(account), field, number));
}

bool adrbook_domain_dnc(int tenant, column field, const str& number) {
    return marked(entry_of(tenant, str(), field, number));
}

bool user_do_not_call(int tenant, int account, const str& number) {
    for (column field : number_columns)
        if (adrbook_user_dnc(tenant, account, field, number)) return true;
    return false;
}

bool domain_do_not_call(int tenant, const str& number) {
    for (column field : number_columns)
        if (adrbook_domain_dnc(tenant, field, number)) return true;
    return false;
}

bool adrbook_clear_dnc(int tenant, int account, column field, const str& number) {
    int entry = entry_of(tenant, str(account), field, number);
    if (!entry) return false;
    adrbook::rows.set(entry, adrbook::dnc, str(), true, true);
    return true;
}

void user_clear_do_not_call(int tenant, int account, const str& number) {
    for (column field : number_columns)
        if (adrbook_clear_dnc(tenant, account, field, number)) return;
}

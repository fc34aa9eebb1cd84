#include "config/adrbook_list.h"
#include "config/account_hooks.h"
#include "config/columns/adrbook.h"
#include "core/format.h"
#include "core/str.h"
#include "storage/table.h"
#include <algorithm>
#include <cstdint>
#include <vector>

provider<void(int)> adrbook_cache_invalidate("adrbook_cache_invalidate", provider_need::optional);
provider<void(int)> adrbook_cache_invalidate_domain("adrbook_cache_invalidate_domain", provider_need::optional);

namespace {

const str col_number("number");
const str col_mobile("mobile");
const str col_fax("fax");
const str col_display_number("display_number");
const str col_display_mobile("display_mobile");
const str col_display_fax("display_fax");
const str col_first("first");
const str col_name("name");
const str col_company("company");
const str col_position("position");
const str col_cmc("cmc");
const str col_speed("speed");
const str col_email("email");
const str col_type("type");
const str col_melody("melody");
const str col_category("category");
const str col_comment("comment");
const str name_trim(" \t\r\n");

str shown_or_stored(int row, const str& shown, const str& stored) {
    str value = adrbook::rows.get(row, column_named(adrbook::rows, shown));
    return value.empty() ? adrbook::rows.get(row, column_named(adrbook::rows, stored)) : value;
}

bool row_matches(int row, const str& filter) {
    if (filter.empty()) return true;
    const str* searched[] = {&col_number, &col_first, &col_name, &col_cmc, &col_speed, &col_email,
                             &col_position, &col_company, &col_comment, &col_category};
    if (adrbook_field_matches(filter, shown_or_stored(row, col_display_number, col_number)) ||
        adrbook_field_matches(filter, shown_or_stored(row, col_display_mobile, col_mobile)) ||
        adrbook_field_matches(filter, shown_or_stored(row, col_display_fax, col_fax)))
        return true;
    for (const str* column : searched)
        if (adrbook_field_matches(filter, adrbook::rows.get(row, column_named(adrbook::rows, *column)))) return true;
    return false;
}

struct listed_row {
    str key;   // "first last", trimmed
    int id;
};

str entry_json(int row) {
    auto cell = [row](const str& column) { return format_arg_str(adrbook::rows.get(row, column_named(adrbook::rows, column))); };
    str out;
    str_format_16(out,
                  "{\"id\":%d,\"number\":%j,\"mobile\":%j,\"fax\":%j,\"first\":%j,\"last\":%j,\"company\":%j,"
                  "\"position\":%j,\"cmc\":%j,\"speed\":%j,\"email\":%j,\"type\":%j,\"dnc\":%s,\"melody\":%j,"
                  "\"category\":%j,\"comment\":%j}",
                  format_arg_int(row), cell(col_number), cell(col_mobile), cell(col_fax), cell(col_first),
                  cell(col_name), cell(col_company), cell(col_position), cell(col_cmc), cell(col_speed),
                  cell(col_email), cell(col_type),
                  format_arg_cstr(adrbook::rows.get(row, adrbook::dnc) == "true" ? "true" : "false"), cell(col_melody),
                  cell(col_category), cell(col_comment));
    return out;
}

}  // namespace

bool adrbook_field_matches(const str& filter, const str& field) {
    if (filter.empty()) return true;
    return field.to_lower().find(filter) >= 0;
}

str adrbook_list_json(int tenant, int user, const str& filter, int page_size, int page, bool tenant_book) {
    if (page_size < 1) page_size = 10;
    if (page < 0) page = 0;
    str wanted = filter.to_lower();
    int_set rows = tenant_book ? adrbook::rows.find_all(adrbook::domain, str(tenant), adrbook::user, str())
                               : adrbook::rows.find_all(adrbook::user, str(user));
    std::vector<listed_row> listed;
    for (int row : rows) {
        if (!row_matches(row, wanted)) continue;
        str key = adrbook::rows.get(row, adrbook::first);
        key += ' ';
        key += adrbook::rows.get(row, adrbook::name);
        listed.push_back({key.trim(name_trim), row});
    }
    // Stable: entries of the same name stay in row order.
    std::stable_sort(listed.begin(), listed.end(), [](const listed_row& a, const listed_row& b) { return a.key < b.key; });
    // In 64 bits: a huge page is beyond the end, not a wrapped position.
    int64_t begin = int64_t(page) * page_size;
    int64_t end = std::min<int64_t>(begin + page_size, int64_t(listed.size()));
    str out("[");
    for (int64_t i = begin; i < end; i++) {
        if (i > begin) out += ",";
        out += entry_json(listed[size_t(i)].id);
    }
    out += "]";
    return out;
}

void adrbook_sync_entry(const str& tenant, const str& user, const str& first, const str& last, const str& number,
                        const str& mobile) {
    int row = 0;
    for (int id : adrbook::rows.find_all(adrbook::domain, tenant, adrbook::user, user))
        if (adrbook::rows.get(id, adrbook::first) == first && adrbook::rows.get(id, adrbook::name) == last) row = id;
    if (row == 0) {
        row = adrbook::rows.new_row(false);
        adrbook::rows.set(row, adrbook::domain, tenant, false, false);
        adrbook::rows.set(row, adrbook::user, user, false, false);
        adrbook::rows.set(row, adrbook::first, first, false, false);
        adrbook::rows.set(row, adrbook::name, last, false, false);
        adrbook_cache_invalidate(user.to_int());
    }
    int t = tenant.to_int();
    str entered = number.empty() ? mobile : number;
    adrbook::rows.set(row, adrbook::display_number, entered, false, false);
    adrbook::rows.set(row, adrbook::number, account_normalize_phone_number(t, entered), false, false);
    adrbook::rows.set(row, adrbook::mobile, account_normalize_phone_number(t, mobile), false, false);
    adrbook::rows.save_row(row, true);
}

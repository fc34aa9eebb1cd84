/*
 * Merges shared entries, personal entries and tenant accounts into one sorted list per account,
 * caches it, and renders pages from it. A view holds ids, flags and search keys; the displayed
 * cells are read from the tables when a page is rendered. A changed cell therefore shows at once,
 * while order, membership and search keep their old state until the view is dropped. A page
 * request loads the view, finds it and then renders it. Configuration writers reach the drop
 * functions through the providers registered at start.
 */
#include "rest/adrbook_view.h"
#include "calls/number_rewriting.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/adrbook_list.h"
#include "config/catalogue.h"
#include "config/columns/adrbook.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/format.h"
#include "storage/table.h"
#include "util/address.h"
#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace {

const str white(" \t\r\n");
const str semicolon(";");

// No size limit and no time-out: a view lives until a writer drops it.
std::unordered_map<int, adrbook_view>& cache() {
    // Built on first use. An unordered_map does not move its elements when it grows, so a pointer
    // to one view outlives the loading of others.
    static std::unordered_map<int, adrbook_view> views;
    return views;
}

// "Ada" and "Lovelace" give "ada lovelace", or "lovelace ada" with last_first. Trimming removes
// the joining blank when one name is missing and leaves an empty key when both are, which
// add_entries tests for.
str name_key(const str& first, const str& last, bool last_first) {
    str key = last_first ? last.to_lower() : first.to_lower();
    key += ' ';
    key += last_first ? first.to_lower() : last.to_lower();
    return key.trim(white);
}

// The zero byte keeps a filter from matching across two keys: "ab" and "cd" are stored as "ab",
// zero, "cd", zero, so "bc" is not found.
void add_key(adrbook_view_item& item, const str& text) {
    if (text.empty()) return;
    item.search_keys.push_back(text.to_lower());
    item.search_text += item.search_keys.back();
    item.search_text += zero_byte_str;
}

// The sort key is needed only while the view is built; the item alone is kept afterwards.
struct keyed_item {
    str key;
    adrbook_view_item item;
};

// The two flags hold for the whole set of rows, so shared and personal entries need separate
// calls.
void add_entries(std::vector<keyed_item>& out, const int_set& rows, bool write, bool group, bool last_first) {
    // int_set iterates in ascending id, which the equal-key order relies on.
    for (int row : rows) {
        keyed_item k;
        k.key = name_key(adrbook::rows.get(row, adrbook::first), adrbook::rows.get(row, adrbook::name), last_first);
        // An entry without a person's name sorts under its company instead of at the top of the
        // list.
        if (k.key.empty()) k.key = adrbook::rows.get(row, adrbook::company).to_lower();
        k.item.kind = adrbook_item_kind::entry;
        k.item.id = row;
        k.item.write = write;
        k.item.group = group;
        // These cells answer a filter; others, such as the email and position, are shown but not
        // searched.
        for (column searched : {adrbook::number, adrbook::mobile, adrbook::fax, adrbook::first, adrbook::name,
                                adrbook::company, adrbook::comment, adrbook::category})
            add_key(k.item, adrbook::rows.get(row, searched));
        out.push_back(std::move(k));
    }
}

// "false" adds no accounts, "all" adds every account type, and any other text, the empty one
// included, adds extensions only.
void add_accounts(std::vector<keyed_item>& out, int tenant, const str& include, bool last_first) {
    if (include == "false") return;
    bool all = include == "all";
    str tenant_display = domains::rows.get(tenant, domains::display);
    int_set accounts = all ? accounts_find_active(users_domain, str(tenant))
                           : accounts_find_active(users_domain, str(tenant), users_type, extensions_table_name);
    for (int account : accounts) {
        if (users::rows.get(account, users::visible) == "false") continue;
        keyed_item k;
        k.item.kind = adrbook_item_kind::account;
        k.item.id = account;
        str department = users::rows.get(account, users::department);
        if (all) {
            // With all types listed the key is the display name, and last_first has no effect.
            str display = account_display_name(account);
            k.key = display.to_lower();
            str name = account_name(account);
            for (const str* text : {&name, &display, &tenant_display, &department})
                add_key(k.item, *text);
        } else {
            // First name, last name and position are in the extensions table, whose row id the
            // users row holds.
            int row = users::rows.get(account, users::id).to_int();
            str first = extensions::rows.get(row, extensions::first_name);
            str last = extensions::rows.get(row, extensions::display_name);
            k.key = name_key(first, last, last_first);
            str position = extensions::rows.get(row, extensions::position);
            str name = account_name(account);
            for (const str* text : {&name, &tenant_display, &department, &first, &last, &position})
                add_key(k.item, *text);
        }
        out.push_back(std::move(k));
    }
}

// A "black" entry is left out for a viewer who may not change it. The type is read at rendering,
// so changing it needs no new view.
bool item_hidden(const adrbook_view_item& item) {
    return item.kind == adrbook_item_kind::entry && !item.write && adrbook::rows.get(item.id, adrbook::type) == "black";
}

// A filter holding a zero byte could match across the joins of search_text: with the keys "ab" and
// "cd", "b", zero, "c" is found there but in neither key. Such a filter is tried on each key
// separately.
bool item_matches(const adrbook_view_item& item, const str& filter, bool filter_has_zero) {
    if (!filter_has_zero) return item.search_text.find(filter) >= 0;
    for (const str& key : item.search_keys)
        if (key.find(filter) >= 0) return true;
    return false;
}

void append_member(str& out, const char* name, const str& value) {
    out += ",\"";
    out += name;
    out += "\":";
    out += format_text("%j", {format_arg_str(value)});
}

// An entry's members: the cells it shows, each under its column's name.
const column first_members[] = {
    adrbook::number,   adrbook::mobile, adrbook::fax,      adrbook::first, adrbook::name, adrbook::company,
    adrbook::category, adrbook::email,  adrbook::position, adrbook::speed, adrbook::type,
};

// After the flags.
const column last_members[] = {
    adrbook::display_number, adrbook::display_mobile, adrbook::display_fax, adrbook::cmc, adrbook::tag,
    adrbook::comment,        adrbook::expires,        adrbook::agent,       adrbook::melody,
};

// The column's name serves as the member name, so the column lists above fix both the content and
// the order of the JSON.
void append_cell(str& out, int row, column m) {
    out += ",\"";
    out += m.text;
    out += "\":";
    out += format_text("%j", {format_arg_str(adrbook::rows.get(row, m))});
}

void append_flag(str& out, const char* name, bool value) {
    out += ",\"";
    out += name;
    out += value ? "\":true" : "\":false";
}

// Takes the first of several addresses separated by ";", drops any display name and lowers the
// rest. Text that does not parse gives an empty string, not the raw cell.
str account_email(int account) {
    str text = account_setting(account, extensions::email_address);
    int cut = text.find(';');
    if (cut >= 0) text = text.substr(0, cut);
    text = text.trim(white);
    str display, address;
    if (!parse_email_address(text, display, address)) return str();
    return address.to_lower();
}

// Gives an account the shape of an entry so that a client can show both in one list. The account
// name doubles as number and display number, the type is the fixed text "extension", and write is
// false because an account is not edited through the address book.
str account_item_json(const adrbook_view& view, int account) {
    int tenant = view.tenant;
    str name = account_name(account);
    // Asks whether the viewing account holds the "cell" permission for this account, and looks for
    // a cells row only then.
    bool cellphone = group_permission_for(tenant, view.account, account, str("cell")) &&
                     cells::rows.find(cells::user, str(account)) > 0;
    str out("{\"number\":");
    out += format_text("%j", {format_arg_str(name)});
    append_member(out, "first", account_setting(account, extensions::first_name));
    append_member(out, "name", account_setting(account, extensions::display_name));
    append_member(out, "company", domains::rows.get(tenant, domains::display));
    append_member(out, "category", users::rows.get(account, users::department));
    append_member(out, "email", account_email(account));
    append_member(out, "position", account_setting(account, extensions::position));
    append_member(out, "type", str("extension"));
    append_flag(out, "write", false);
    append_member(out, "display_number", name);
    append_flag(out, "cellphone", cellphone);
    out += "}";
    return out;
}

}  // namespace

void adrbook_cache_load(int account) {
    auto& views = cache();
    // An existing view is kept as it is, so a writer has to drop it before a reload can pick up
    // changes.
    if (views.count(account)) return;
    int tenant = account_domain_id(account);
    adrbook_view view;
    view.account = account;
    view.tenant = tenant;
    // This permission becomes the write flag of the shared entries; it does not decide whether
    // they are listed.
    bool perm = group_permission(tenant, account, str("adrbook"));
    str pref = account_setting(account, extensions::adrbook_pref);
    // The account's own choice wins over the tenant's; if both are empty, shared entries are
    // included as with "both".
    if (pref.empty()) pref = domains::rows.get(tenant, domains::adrbook_pref);
    str include = account_setting(account, extensions::include_local);
    if (include.empty()) include = domains::rows.get(tenant, domains::include_local);
    str order = domains::rows.get(tenant, domains::display_format);
    // The name order comes from the tenant or the system setting, with no choice per account.
    if (order.empty()) order = setting_value(setting_nameformat);
    bool last_first = order == "l_space_f" || order == "l_comma_f";

    std::vector<keyed_item> keyed;
    if (pref.empty() || pref == "both" || pref == "domain")
        add_entries(keyed, adrbook::rows.find_all(adrbook::domain, str(tenant), adrbook::user, str()), perm, true, last_first);
    // Personal entries are added whatever the preference says, and their owner may always change
    // them.
    add_entries(keyed, adrbook::rows.find_all(adrbook::user, str(account)), true, false, last_first);
    add_accounts(keyed, tenant, include, last_first);
    // The sort must be stable: equal keys stay in the order added, shared entries before personal
    // ones before accounts, each by ascending id. Without that, rows with equal names could change
    // places between rebuilds.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const keyed_item& a, const keyed_item& b) { return a.key < b.key; });
    view.items.reserve(keyed.size());
    for (keyed_item& k : keyed) view.items.push_back(std::move(k.item));
    views.emplace(account, std::move(view));
}

const adrbook_view* adrbook_cache_find(int account) {
    auto& views = cache();
    auto it = views.find(account);
    return it == views.end() ? nullptr : &it->second;
}

void adrbook_view_drop(int account) { cache().erase(account); }

// Erasing an account that has no view does nothing, so the loop need not check which ones are
// cached.
void adrbook_view_drop_domain(int tenant) {
    for (int account : accounts_find_active(users_domain, str(tenant), users_type, extensions_table_name))
        cache().erase(account);
}

void adrbook_cache_clear() { cache().clear(); }

str adrbook_page_for_account(int account, int page, int size, const str& filter) {
    adrbook_cache_load(account);
    // The dereference depends on the load just before it, which leaves a view in the cache for
    // this account.
    return adrbook_view_page(*adrbook_cache_find(account), page, size, filter);
}

str adrbook_view_page(const adrbook_view& view, int page, int size, const str& filter) {
    int n = int(view.items.size());
    // The size is cut before the skip is computed: with 30 items, size 100 becomes 30, so page 1
    // starts at position 30 and is empty.
    if (size > n) size = n;
    if (page < 0) page = 0;
    // In 64 bits: a huge page is beyond the end, not a wrapped position.
    int64_t skip = int64_t(page) * size;
    int64_t c = 0;
    int64_t total = 0;
    int shown = 0;
    str data;
    auto append = [&](int index) {
        if (shown > 0) data += ",";
        data += adrbook_view_item_json(view, index);
        shown++;
    };
    if (filter.empty()) {
        total = n;
        // The total is already known here, so the loop may stop as soon as the page is full.
        for (int i = 0; i < n && shown < size; i++) {
            if (c < skip) {
                c++;
                continue;
            }
            if (item_hidden(view.items[size_t(i)])) continue;
            append(i);
        }
    } else {
        str f = filter.to_lower();
        // Settled once per request; the answer picks the search method for every item.
        bool has_zero = f.contains('\0');
        for (int i = 0; i < n; i++) {
            const adrbook_view_item& item = view.items[size_t(i)];
            if (!item_matches(item, f, has_zero)) continue;
            // Counts matches over the whole list, which is why this loop goes on after the page is
            // full.
            total++;
            if (c < skip || shown >= size) {
                c++;
                continue;
            }
            if (item_hidden(item)) continue;
            append(i);
            c++;
        }
    }
    str out;
    str_format_2(out, "{\"total\":%s,\"data\":[%s]}", format_arg_int64(total), format_arg_str(data));
    return out;
}

str adrbook_view_item_json(const adrbook_view& view, int index) {
    // An index outside the view gives an empty object, so the text is valid JSON in every case.
    if (index < 0 || index >= int(view.items.size())) return str("{}");
    const adrbook_view_item& item = view.items[size_t(index)];
    if (item.kind == adrbook_item_kind::account) return account_item_json(view, item.id);
    str out;
    // Opens the object with the one member that has no leading comma; the helpers that follow each
    // write theirs.
    str_format_1(out, "{\"id\":%d", format_arg_int(item.id));
    for (column m : first_members) append_cell(out, item.id, m);
    append_flag(out, "dnc", adrbook::rows.get(item.id, adrbook::dnc) == "true");
    append_flag(out, "write", item.write);
    append_flag(out, "group", item.group);
    for (column m : last_members) append_cell(out, item.id, m);
    out += "}";
    return out;
}

// Wraps the row in a temporary view to reuse the renderer. Its account and tenant stay 0, which
// works because an entry item reads neither, and nothing enters the cache.
str adrbook_entry_json(int entry, bool write) {
    adrbook_view one;
    adrbook_view_item item;
    item.id = entry;
    item.write = write;
    item.group = adrbook::rows.get(entry, adrbook::user).empty();
    one.items.push_back(item);
    return adrbook_view_item_json(one, 0);
}

adrbook_access adrbook_entry_access(int entry, int account, int tenant, bool may_edit_shared, bool sees_shared) {
    adrbook_access access;
    // An entry of another tenant, or a missing account or tenant, gives neither right.
    if (account == 0 || tenant == 0 || adrbook::rows.get(entry, adrbook::domain) != str(tenant)) return access;
    str user = adrbook::rows.get(entry, adrbook::user);
    // The owner, or an editor of a shared entry, gets both rights, so an editor sees the entry
    // even when sees_shared is false. Another account's personal entry matches neither branch and
    // stays closed, whatever the two flags say.
    if (user == str(account) || (user.empty() && may_edit_shared)) {
        access.visible = access.writable = true;
    } else if (user.empty()) {
        access.visible = sees_shared;
    }
    return access;
}

str adrbook_name_for_number(int tenant, int account, const str& number, const str& fallback) {
    str name = address_book_lookup(tenant, account, number);
    return name.empty() ? fallback : name;
}

// Connects the configuration layer's invalidation hooks to this cache; views have no time limit,
// so they depend on these calls to be rebuilt.
void adrbook_view_start() {
    adrbook_cache_invalidate.provide(adrbook_view_drop);
    adrbook_cache_invalidate_domain.provide(adrbook_view_drop_domain);
}

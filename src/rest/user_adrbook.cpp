/*
 * Answers GET, POST and DELETE on one account's address book. An entry is the account's own when
 * its user column holds the account, and shared by the tenant when that column is empty. The entry
 * point checks the caller, settles the shared-book rights once in a book_owner and hands that to
 * the handler for the method. An entry named by id has to pass adrbook_entry_access before it is
 * shown, changed or deleted. Each write or delete also invalidates the cache of the book it
 * touches, or of both books when an entry moves.
 */
#include "rest/user_adrbook.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/number_rewriting.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/adrbook_list.h"
#include "config/catalogue.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/groups.h"
#include "core/str.h"
#include "rest/adrbook_view.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/http_replies.h"
#include <algorithm>
#include <utility>
#include <vector>

namespace {

struct book_owner {
    int account;
    int tenant;
    bool may_edit_shared;   // P
    bool sees_shared;       // S
};

void unsupported(rest_reply& reply) { reply.unsupported_text(str("REST: Unsupported call for user addressbook")); }

// unique drops only equal neighbours, so the sort has to come first: b, a, b becomes a, b, b and
// then a, b.
std::vector<str> sorted(std::vector<str> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

std::vector<str> sorted_categories(column c2, const str& v2) {
    std::vector<str> values;
    adrbook::rows.distinct_values(adrbook::category, c2, v2, values);
    return sorted(std::move(values));
}

std::vector<str> sorted_categories(column c2, const str& v2, column c3, const str& v3) {
    std::vector<str> values;
    adrbook::rows.distinct_values(adrbook::category, c2, v2, c3, v3, values);
    return sorted(std::move(values));
}

// Own categories come first, then the shared ones the account lacks, so the result is two sorted
// runs and not one sorted list: own b, d with shared a, b gives b, d, a.
void send_categories(rest_reply& reply, const book_owner& o) {
    std::vector<str> own = sorted_categories(adrbook::user, str(o.account));
    std::vector<str> list = own;
    if (o.sees_shared)
        for (const str& value : sorted_categories(adrbook::domain, str(o.tenant), adrbook::user, str()))
            if (std::find(own.begin(), own.end(), value) == own.end()) list.push_back(value);
    str out("[");
    for (const str& value : list) {
        if (out.length() > 1) out += ',';
        rest_json_append(out, value);
    }
    out += ']';
    reply.json_ok(out);
}

void send_entry(rest_reply& reply, const book_owner& o, int entry) {
    adrbook_access access = adrbook_entry_access(entry, o.account, o.tenant, o.may_edit_shared, o.sees_shared);
    if (!access.visible) return unsupported(reply);
    reply.json_ok(adrbook_entry_json(entry, access.writable));
}

// The first non-empty argument decides, in the order categories, id, number; without any of them
// the account's book is returned a page at a time.
void send_get(rest_reply& reply, const book_owner& o, const str& query) {
    str categories, id, number;
    query_args3(query, "categories", categories, "id", id, "number", number);
    if (!categories.empty()) return send_categories(reply, o);
    if (!id.empty()) return send_entry(reply, o, id.to_int());
    if (!number.empty()) {
        str global = phone_number_forms::domain_global_number(o.tenant, number);
        // The own book before the shared one.
        int entry = address_book_find_entry(o.tenant, o.account, global);
        // A hit in the shared book still goes through send_entry, so an account whose preference
        // hides that book gets no entry from it.
        if (entry <= 0) entry = address_book_find_entry(o.tenant, 0, global);
        if (entry <= 0) return unsupported(reply);
        return send_entry(reply, o, entry);
    }
    str filter, size, page;
    query_args3(query, "filter", filter, "size", size, "page", page);
    // Pages count from 1 in the query and from 0 below: page=3 asks for index 2, and anything
    // under 1 gives the first page. A size under 1 becomes 25.
    int p = page.to_int() - 1;
    int n = size.to_int();
    reply.json_ok(adrbook_page_for_account(o.account, p < 0 ? 0 : p, n < 1 ? 25 : n, filter));
}

// The lowest entry of the book (own or shared) whose column holds the number.
int entry_with(const book_owner& o, bool shared, column field, const str& number) {
    // An empty number must not be searched for, or it could match an entry that merely leaves this
    // column empty.
    if (number.empty()) return 0;
    int_set rows = shared ? adrbook::rows.find_all(field, number, adrbook::domain, str(o.tenant), adrbook::user, str())
                          : adrbook::rows.find_all(field, number, adrbook::user, str(o.account));
    return rows.empty() ? 0 : *rows.begin();
}

// The members a POST writes, each into the column of its name; "last" is
// another name of "name".
struct member_cell {
    const char* member;
    column cell;
};

// The rows are applied in this order, so when a body has both "name" and "last", the value of
// "last" stays.
const member_cell text_members[] = {
    {"first", adrbook::first},       {"name", adrbook::name},         {"last", adrbook::name},
    {"company", adrbook::company},   {"category", adrbook::category}, {"email", adrbook::email},
    {"melody", adrbook::melody},     {"position", adrbook::position}, {"speed", adrbook::speed},
    {"type", adrbook::type},
};

const member_cell shown_members[] = {
    {"display_number", adrbook::display_number}, {"display_mobile", adrbook::display_mobile},
    {"display_fax", adrbook::display_fax},       {"cmc", adrbook::cmc},
    {"tag", adrbook::tag},                       {"comment", adrbook::comment},
    {"expires", adrbook::expires},               {"agent", adrbook::agent},
};

// A number member is kept as given in its display column and in the tenant's
// normal form in its own.
struct number_member {
    const char* member;
    column cell;
    column display;
};

const number_member number_members[] = {
    {"number", adrbook::number, adrbook::display_number},
    {"mobile", adrbook::mobile, adrbook::display_mobile},
    {"fax", adrbook::fax, adrbook::display_fax},
};

// Writes only the members the body has, so a POST can change one field and leave the rest; saving
// the row is left to the caller. The numbers must come before shown_members: "number" also fills
// the display column, and an explicit "display_number" then replaces that text.
void apply_members(int row, int tenant, const json_value& body) {
    auto text = [&](const member_cell& m) {
        if (body.has_string(str(m.member))) adrbook::rows.set(row, m.cell, body.get_string(str(m.member)), false, false);
    };
    for (const number_member& m : number_members) {
        if (!body.has_string(str(m.member))) continue;
        str value = body.get_string(str(m.member));
        adrbook::rows.set(row, m.display, value, false, false);
        adrbook::rows.set(row, m.cell, account_normalize_phone_number(tenant, value), false, false);
    }
    for (const member_cell& m : text_members) text(m);
    if (body.has_bool(str("dnc")))
        adrbook::rows.set(row, adrbook::dnc, str(body.get_bool(str("dnc"), false) ? "true" : "false"), false, false);
    for (const member_cell& m : shown_members) text(m);
}

void send_post(rest_reply& reply, const book_owner& o, const str& body, const str& query) {
    // A body that is no complete object, or a member that is no text, would
    // create or touch an entry: refused.
    json_value request;
    rest_body_error error;
    if (!rest_body_read(body, rest_body_shape::object, {}, request, error) ||
        !rest_members_check(request, {{"dnc", rest_field_type::boolean}, {"group", rest_field_type::boolean}}, error))
        return reply.body_refused(error);
    // Without the right to edit the shared book, a true "group" is not refused but ignored, and
    // the entry is handled as an own one.
    bool shared = o.may_edit_shared && request.has_bool(str("group")) && request.get_bool(str("group"), false);
    str id;
    query_args1(query, "id", id);
    int row = 0;
    if (id.empty()) {
        // Without an id, a POST merges into an existing entry that has one of the numbers. They
        // are tried as number, mobile, fax, each against its own column and in the normalized form
        // apply_members stores, and the first hit ends the search. Only the book chosen by "group"
        // is searched, which the caller may write to.
        for (const number_member& m : number_members) {
            if (row || !request.has_string(str(m.member))) continue;
            row = entry_with(o, shared, m.cell, account_normalize_phone_number(o.tenant, request.get_string(str(m.member))));
        }
        if (!row) {
            row = adrbook::rows.new_row(false);
            adrbook::rows.set(row, adrbook::domain, str(o.tenant), false, false);
            if (!shared) adrbook::rows.set(row, adrbook::user, str(o.account), false, false);
            adrbook::rows.save_row(row, true);
        }
    } else {
        row = id.to_int();
        if (!adrbook_entry_access(row, o.account, o.tenant, o.may_edit_shared, o.sees_shared).writable)
            return reply.permission_denied();
        // "group" also decides the book of an existing entry, and a missing one counts as false,
        // so the entry then ends up in the own book. The book being left is invalidated here,
        // because after the change the user column tells only the new one.
        bool is_shared = adrbook::rows.get(row, adrbook::user).empty();
        if (!shared && is_shared) {
            adrbook_cache_invalidate_domain(o.tenant);
            adrbook::rows.set(row, adrbook::user, str(o.account), false, false);
        } else if (shared && !is_shared) {
            adrbook_cache_invalidate(o.account);
            adrbook::rows.set(row, adrbook::user, str(), false, false);
        }
    }
    apply_members(row, o.tenant, request);
    adrbook::rows.save_row(row, true);
    if (adrbook::rows.get(row, adrbook::user) == str(o.account)) adrbook_cache_invalidate(o.account);
    else adrbook_cache_invalidate_domain(o.tenant);
    reply.json_ok(str(row));
}

void send_delete(rest_reply& reply, const book_owner& o, const str& query) {
    str id;
    query_args1(query, "id", id);
    int row = id.to_int();
    if (!adrbook_entry_access(row, o.account, o.tenant, o.may_edit_shared, o.sees_shared).writable)
        return unsupported(reply);
    // The user column says which cache is stale, so it is read while the row still exists.
    if (adrbook::rows.get(row, adrbook::user) == str(o.account)) adrbook_cache_invalidate(o.account);
    else adrbook_cache_invalidate_domain(o.tenant);
    adrbook::rows.delete_row(row);
    reply.json_ok(str("true"));
}

}  // namespace

void rest_user_adrbook(const rest_call& request, rest_reply& reply) {
    // The one resource whose reason is written so; its body says why like all.
    if (!request.user(request.account))
        return reply.send(403, str("Permission denied"), str("application/json"),
                          rest_refusal_body("permission_denied", str()));
    book_owner o{request.account, account_domain_id(request.account), false, false};
    o.may_edit_shared = group_permission(o.tenant, request.account, str("adrbook"));
    // The account's own preference wins over the domain's. If neither is set the shared book is
    // visible, as it is for "both" and "domain"; any other value hides it.
    str pref = account_setting(request.account, extensions::adrbook_pref);
    if (pref.empty()) pref = domains::rows.get(o.tenant, domains::adrbook_pref);
    o.sees_shared = pref.empty() || pref == "both" || pref == "domain";
    str use = account_setting(request.account, extensions::euse);
    // Accounts with one of these three uses can only read: their POST or DELETE falls through to
    // the unsupported reply.
    bool may_change = use != euse_class && use != euse_hotel && use != euse_hotdesk;
    if (request.method == "GET") return send_get(reply, o, request.query);
    if (request.method == "POST" && may_change) return send_post(reply, o, request.body, request.query);
    if (request.method == "DELETE" && may_change) return send_delete(reply, o, request.query);
    unsupported(reply);
}

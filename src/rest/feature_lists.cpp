/*
 * Answers list requests for a tenant's call-feature accounts with a JSON array. Each handler gives
 * admin_list a table name, a text and an entry function; admin_list checks the administrator's
 * right, and rest_tenant_account_list then selects the accounts, cuts out the page and calls the
 * entry function for each. Entry functions append one complete object to the shared output and
 * leave the commas between objects to the list. They read the configuration tables and the calls
 * in progress afresh on every request.
 */
#include "rest/feature_lists.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/colines.h"
#include "config/columns/conferences.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/int_set.h"
#include "features/queues/queue_login.h"
#include "rest/account_lists.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <set>
#include <vector>

namespace {

const str col_iu("iu"), col_nolog("nolog"), col_from("from");

// The row of the account in the table of its own type, held in the "id" column of users. It is a
// different number from the account, so tables such as hoots or acds must be read with this one.
int type_row(int account) { return users::rows.get(account, users::id).to_int(); }

// The key is copied as it stands, with its quotes, colon and any leading comma; only the value is
// escaped.
void member(str& out, const char* key_and_colon, const str& value) {
    out += key_and_colon;
    rest_json_append(out, value);
}

// Writes no leading comma, so it must follow an opening brace or a comma of the caller.
void name_and_display(str& out, int account) {
    member(out, "\"name\":", account_name(account));
    member(out, ",\"display\":", account_display_name(account));
}

void string_array(str& out, const std::vector<str>& items) {
    out += '[';
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0) out += ',';
        rest_json_append(out, items[i]);
    }
    out += ']';
}

// The calls now with the account, private ones included.
int call_count(int account) { return int(cobjs.find_all(cobj_col::app_account, account).size()); }

// Begins with a comma and so cannot be the first member of an object. The count is a bare number,
// not a string.
void call_count_member(str& out, int account) {
    out += ",\"calls\":";
    out += str(call_count(account));
}

// Splitting at every blank yields empty pieces for leading, trailing or doubled blanks; dropping
// them makes "41  42" two members, not three.
std::vector<str> blank_pieces(const str& text) {
    std::vector<str> pieces;
    for (const str& piece : str_split(text, ' ', -1))
        if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

void paging_entry(str& out, int, int account) {
    out += "{\"id\":";
    out += str(account);
    out += ',';
    name_and_display(out, account);
    member(out, ",\"mode\":", hoots::rows.get(type_row(account), hoots::mode));
    out += '}';
}

void plain_entry(str& out, int, int account) {
    out += '{';
    name_and_display(out, account);
    out += '}';
}

// The callers waiting in the orbit, private calls left out.
void orbit_entry(str& out, int, int account) {
    out += '{';
    name_and_display(out, account);
    std::vector<str> callers;
    // Any text in private_call marks the call as private; only an empty value lets the caller be
    // shown.
    for (int call : cobjs.find_all(cobj_col::app_account, account))
        if (cobjs.get(call, cobj_col::private_call).empty()) callers.push_back(cobjs.get(call, cobj_col::from));
    out += ",\"calls\":";
    string_array(out, callers);
    out += '}';
}

void acd_entry(str& out, int tenant, int account) {
    out += '{';
    name_and_display(out, account);
    std::vector<str> all, logged_in;
    // Both lists hold the aliases as configured and in that order, not the accounts they resolve
    // to, so "agents" is a subset of "all_agents" that a client can match by text.
    for (const str& piece : blank_pieces(acds::rows.get(type_row(account), acds::all_agents))) {
        int agent = account_find_by_alias(tenant, piece);
        // An alias that resolves to nothing in this tenant, or to something other than an
        // extension, is left out of both lists.
        if (agent <= 0 || !account_is_extension(agent)) continue;
        all.push_back(piece);
        if (acd_agent_logged_in(agent, account)) logged_in.push_back(piece);
    }
    out += ",\"agents\":";
    string_array(out, logged_in);
    out += ",\"all_agents\":";
    string_array(out, all);
    call_count_member(out, account);
    out += '}';
}

// Stages 1 to 3, each member once, in the byte order of its JSON form.
void hunt_entry(str& out, int, int account) {
    out += '{';
    name_and_display(out, account);
    int row = type_row(account);
    // The set removes duplicates and sorts in one step. Stages "42 41" and "41 100" come out as
    // "100", "41", "42": the order is that of text, not of numbers.
    std::set<str> quoted;
    for (column stage : {hunts::st1_ext, hunts::st2_ext, hunts::st3_ext})
        for (const str& piece : blank_pieces(hunts::rows.get(row, stage))) {
            // The members are escaped before they enter the set, so the loop below copies them
            // without escaping them again.
            str q;
            rest_json_append(q, piece);
            quoted.insert(q);
        }
    out += ",\"agents\":[";
    bool first = true;
    for (const str& q : quoted) {
        if (!first) out += ',';
        first = false;
        out += q;
    }
    out += ']';
    call_count_member(out, account);
    out += '}';
}

void conference_entry(str& out, int, int account) {
    out += '{';
    name_and_display(out, account);
    member(out, ",\"type\":", conferences::rows.get(type_row(account), conferences::type));
    call_count_member(out, account);
    out += '}';
}

void attendant_entry(str& out, int, int account) {
    out += '{';
    name_and_display(out, account);
    call_count_member(out, account);
    out += '}';
}

void coline_entry(str& out, int, int account) {
    int row = type_row(account);
    int user = colines::rows.get(row, colines::user).to_int();
    out += '{';
    member(out, "\"name\":", account_name(account));
    member(out, ",\"trunk\":", colines::rows.get(row, colines::trunk));
    member(out, ",\"type\":", colines::rows.get(row, colines::type));
    // A line without a user gives an empty string instead of a lookup of account 0.
    member(out, ",\"user\":", user > 0 ? account_name(user) : str());
    member(out, ",\"display\":", account_display_name(account));
    // A line counts as having one call or none, judged by its leg column; the table of calls is
    // not searched.
    out += colines::rows.get(row, colines::leg).to_int() != 0 ? ",\"calls\":1" : ",\"calls\":0";
    out += '}';
}

void admin_list(const rest_call& call, rest_reply& reply, const str& type, const char* text, tenant_list_entry entry) {
    // The right is checked here because the shared procedure does not check it; a new handler that
    // calls that one directly must do so itself.
    if (!call.tenant_admin()) return reply.permission_denied();
    rest_tenant_account_list(call, reply, type, text, entry);
}

}  // namespace

void rest_tenant_account_list(const rest_call& call, rest_reply& reply, const str& type, const char* unsupported_text,
                              tenant_list_entry entry) {
    if (call.method != "GET") return reply.unsupported_text(str(unsupported_text));
    // The type column of users holds the name of the type's table, which is why the handlers pass
    // table names.
    int_set ids = users::rows.find_all(users::domain, str(call.tenant), users::type, type);
    account_page_map page_map;
    int page_index = 0, page_size = 0;
    // A true result means that only the count is wanted, and page_size then carries that count
    // instead of a page length.
    if (account_list_page(call.query, ids, page_map, page_index, page_size)) return reply.json_ok(str(page_size));
    str body("[");
    bool first = true;
    // An empty slice skips the loop and leaves "[]", a valid reply.
    for (int account : account_list_slice(page_map, page_index, page_size)) {
        if (!first) body += ',';
        first = false;
        entry(body, call.tenant, account);
    }
    body += ']';
    reply.json_ok(body);
}

void rest_domain_paging(const rest_call& request, rest_reply& reply) {
    admin_list(request, reply, hoots_table_name, "REST: Unsupported call for paging", paging_entry);
}
// Types with nothing to show beyond their names share plain_entry.
void rest_domain_callingcards(const rest_call& request, rest_reply& reply) {
    admin_list(request, reply, callingcards_table_name, "REST: Unsupported call for calling cards", plain_entry);
}
void rest_domain_orbits(const rest_call& request, rest_reply& reply) {
    admin_list(request, reply, orbits_table_name, "REST: Unsupported call for park orbits", orbit_entry);
}
void rest_domain_acds(const rest_call& request, rest_reply& reply) {
    admin_list(request, reply, acds_table_name, "REST: Unsupported call for park orbits", acd_entry);
}
void rest_domain_hunts(const rest_call& request, rest_reply& reply) {
    admin_list(request, reply, hunts_table_name, "REST: Unsupported call for hunt groups", hunt_entry);
}
void rest_domain_conferences(const rest_call& request, rest_reply& reply) {
    admin_list(request, reply, conferences_table_name, "REST: Unsupported call for conferences", conference_entry);
}
void rest_domain_attendants(const rest_call& request, rest_reply& reply) {
    admin_list(request, reply, attendants_table_name, "REST: Unsupported call for attendants", attendant_entry);
}
void rest_domain_ivrnodes(const rest_call& request, rest_reply& reply) {
    admin_list(request, reply, ivrnodes_table_name, "REST: Unsupported call for service flags", plain_entry);
}
void rest_domain_doors(const rest_call& request, rest_reply& reply) {
    admin_list(request, reply, doors_table_name, "REST: Unsupported call for doors", plain_entry);
}
void rest_domain_colines(const rest_call& request, rest_reply& reply) {
    admin_list(request, reply, colines_table_name, "REST: Unsupported call for colines", coline_entry);
}

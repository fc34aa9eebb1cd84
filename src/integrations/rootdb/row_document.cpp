/*
 * Turns the cells of a row into BSON fields and a parsed document back into cells, steered by a
 * static list that gives each table's tenant column, references and specially written columns. On
 * the way out row_document_fields collects references and cells in a document_parts, apply_writer
 * rewrites them, and references are written before cells. On the way in row_document_field_map
 * flattens the BSON to text and row_document_read converts that map in place. An account is one
 * document but two rows, a users row and a row of its type table, so both directions join or split
 * them. A reference resolves only while the row it names exists.
 */
#include "integrations/rootdb/row_document.h"
#include "clients/bson.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/audiofiles.h"
#include "config/columns/billcfg.h"
#include "config/columns/btmpl.h"
#include "config/columns/callingcards.h"
#include "config/columns/chist.h"
#include "config/columns/colines.h"
#include "config/columns/conferences.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/extensions.h"
#include "config/columns/groups.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/locations.h"
#include "config/columns/mohs.h"
#include "config/columns/orbits.h"
#include "config/columns/srvflags.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "util/text.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <cstring>
#include <vector>

namespace {

// Says which column holds the tenant. domain_not_system drops "domain" from the document just as
// domain does, but on import it is set only for a tenant other than 0.
enum class tenant_column { none, domain, d, domain_not_system };

// The first five kinds change the text itself, in encode_form and decode_form. The other kinds
// pass those two unchanged and get their own BSON type in emit_cell. A new kind needs a case in
// one of these places, or the defaults send it as plain text.
enum class form {
    account_reference,   // "- name", "+ name", "x text"
    account_list,        // account ids joined by blanks, as names
    service_flag,        // "s name" or "o text"
    dial_plan_trunk,     // "t objectid" or "o text"
    chat_number,         // "@name"
    bytes,               // binary data
    cdr_time,            // double, or null when empty
    user_id_list,        // cdr "u": array of users object ids
    trunk_id_list,       // cdr "tr": array of trunks object ids
};

struct reference {
    const char* column;
    const char* target;
};

struct form_use {
    const char* column;
    form kind;
};

// account marks the tables whose rows are merged with a users row. Such a name must be in
// account_tables too, because a users row reaches the steps of its type only when account_table
// knows that type.
struct table_steps {
    const char* name;
    tenant_column tenant;
    std::vector<reference> references;
    std::vector<form_use> forms;
    bool account;
};

// References held by the users half of an account. The import uses this list for users documents
// as well; acdani is not in it, which is why row_document_read converts that column on its own.
const std::vector<reference> merge_references = {
    {"alias", "user_alias"}, {"dial_plan", "dial_plan"}, {"rf", "audiofiles"}, {"rb", "audiofiles"},
    {"location", "locations"}};
// Used when the users row itself is written. For an account type merge_account_row then sets the
// four shared columns again and adds alias, so that document carries both acdani and alias.
// Without a known type, alias stays an ordinary cell.
const std::vector<reference> users_references = {
    {"acdani", "users"}, {"dial_plan", "dial_plan"}, {"rf", "audiofiles"}, {"rb", "audiofiles"},
    {"location", "locations"}};

// Built at the first call and kept for good. A column listed as a reference leaves as an object id
// or a null, never as text. Apart from users, which has its own path, a table that is not listed
// is written with all its cells as strings and imported unchanged.
const std::vector<table_steps>& steps() {
    using tc = tenant_column;
    static const std::vector<table_steps> all = {
        {"domains", tc::none,
         {{"default_dialplan", "dial_plan"}, {"moh", "mohs"}, {"default_location", "locations"}, {"rb", "audiofiles"},
          {"rbb", "audiofiles"}, {"bill_plan", "billcfg"}},
         {{"cell_night", form::account_reference}}, false},
        {"domain_alias", tc::none, {{"domain", "domains"}}, {}, false},
        {"user_alias", tc::domain, {{"user", "users"}, {"trunk", "trunks"}}, {}, false},
        {"groups", tc::domain, {{"owner", "users"}}, {}, false},
        {"group_permissions", tc::none, {{"ref", "groups"}}, {}, false},
        {"admins", tc::domain_not_system, {}, {}, false},
        {"extensions", tc::none, {{"moh", "mohs"}},
         {{"hunt_condition", form::service_flag}, {"loggedout", form::account_list},
          {"cell_night", form::account_reference}},
         true},
        {"attendants", tc::none, {{"moh", "mohs"}}, {}, true},
        {"hunts", tc::none, {{"moh", "mohs"}}, {}, true},
        {"conferences", tc::none, {{"moh", "mohs"}}, {}, true},
        {"orbits", tc::none, {{"moh", "mohs"}}, {}, true},
        {"acds", tc::none, {{"moh", "mohs"}, {"ringback", "audiofiles"}}, {}, true},
        {"srvflags", tc::none, {{"page", "users"}}, {}, true},
        {"callingcards", tc::none, {}, {}, true},
        {"hoots", tc::none, {}, {}, true},
        {"ivrnodes", tc::none, {}, {}, true},
        {"doors", tc::none, {}, {}, true},
        {"colines", tc::none, {{"trunk", "trunks"}, {"user", "users"}}, {}, true},
        {"apptokens", tc::none, {{"user", "users"}}, {}, false},
        {"outbounds", tc::none, {{"user", "users"}}, {}, false},
        {"messages", tc::none, {{"user", "users"}, {"dest", "users"}}, {}, false},
        {"schedules", tc::none, {{"id", "users"}, {"moderator", "users"}}, {}, false},
        {"login", tc::none, {{"e", "users"}, {"g", "users"}}, {}, false},
        {"emails", tc::domain, {}, {}, false},
        {"weblogin", tc::domain, {}, {}, false},
        {"btmpl", tc::domain, {}, {}, false},
        {"wipers", tc::domain, {}, {}, false},
        {"dial_plan", tc::domain, {}, {}, false},
        {"trunks", tc::domain, {}, {}, false},
        {"mohs", tc::domain, {}, {}, false},
        {"audiofiles", tc::domain, {}, {}, false},
        {"locations", tc::domain, {}, {}, false},
        {"billdata", tc::domain, {}, {}, false},
        {"fcmregs", tc::domain, {{"user", "users"}}, {}, false},
        {"syncedcontacts", tc::domain, {{"user", "users"}}, {}, false},
        {"adrbook", tc::domain, {{"user", "users"}}, {}, false},
        {"pnp_parms", tc::domain, {{"user", "users"}}, {}, false},
        {"macs", tc::domain, {{"templ", "btmpl"}}, {{"user", form::account_list}}, false},
        {"webpages", tc::domain, {{"user", "users"}}, {{"content", form::bytes}, {"original", form::bytes}}, false},
        {"images", tc::domain, {{"user", "users"}}, {{"content", form::bytes}}, false},
        {"extlog", tc::d, {{"u", "users"}}, {}, false},
        {"cdre", tc::d, {{"u", "users"}}, {}, false},
        {"cdri", tc::d, {{"u", "users"}, {"e", "users"}}, {{"im", form::account_list}}, false},
        {"cdrt", tc::d, {{"i", "trunks"}, {"x", "users"}}, {}, false},
        {"cdr", tc::d, {},
         {{"t0", form::cdr_time}, {"t1", form::cdr_time}, {"t2", form::cdr_time}, {"u", form::user_id_list},
          {"tr", form::trunk_id_list}},
         false},
        {"recs", tc::d, {{"a", "users"}, {"e", "users"}}, {}, false},
        {"billcdr", tc::d, {}, {}, false},
        {"chist", tc::d, {{"u", "users"}, {"l", "users"}}, {{"n", form::chat_number}, {"e", form::chat_number}},
         false},
        {"chat", tc::none, {{"r", "chist"}}, {{"t", form::bytes}}, false},
        {"gstatm", tc::none, {{"group", "users"}}, {}, false},
        {"gstatw", tc::none, {{"group", "users"}}, {}, false},
        {"gstatd", tc::none, {{"group", "users"}}, {}, false},
        {"gstath", tc::none, {{"group", "users"}}, {}, false},
        {"astatm", tc::none, {{"agent", "users"}, {"group", "users"}}, {}, false},
        {"astatw", tc::none, {{"agent", "users"}, {"group", "users"}}, {}, false},
        {"astatd", tc::none, {{"agent", "users"}, {"group", "users"}}, {}, false},
        {"astath", tc::none, {{"agent", "users"}, {"group", "users"}}, {}, false},
        {"dial_plan_entry", tc::none, {{"id", "dial_plan"}}, {{"trunk", form::dial_plan_trunk}}, false},
    };
    return all;
}

const table_steps* steps_of(const str& name) {
    for (const table_steps& s : steps())
        if (name.equals(s.name)) return &s;
    return nullptr;
}

// Exactly one of memory and disk is set. Callers test memory first and use disk without a check,
// so an entry with both null would crash them.
struct target_table {
    const char* name;
    table* memory;
    disk_table* disk;
};

// The tables a reference can name.
const target_table targets[] = {
    {"users", &users::rows, nullptr},         {"user_alias", &user_alias::rows, nullptr},
    {"dial_plan", &dial_plan::rows, nullptr}, {"audiofiles", &audiofiles::rows, nullptr},
    {"locations", &locations::rows, nullptr}, {"mohs", &mohs::rows, nullptr},
    {"billcfg", &billcfg::rows, nullptr},     {"domains", &domains::rows, nullptr},
    {"trunks", &trunks::rows, nullptr},       {"groups", &groups::rows, nullptr},
    {"btmpl", &btmpl::rows, nullptr},         {"chist", nullptr, &chist::rows},
};

// An unknown name gives the first entry, users, instead of an error. Each target named by a
// reference therefore has to be in the list above, or its ids would be looked up among the users
// rows.
const target_table& target_of(const char* name) {
    for (const target_table& t : targets)
        if (std::strcmp(t.name, name) == 0) return t;
    return targets[0];
}

// Empty when the row does not exist. row_document_fields writes that as a null, so a dangling id
// does not reach the root database.
str object_id_of(const char* target, int id) {
    const target_table& t = target_of(target);
    if (t.memory) return t.memory->exists(id) ? t.memory->object_id(id) : str();
    return t.disk->exists(id) ? t.disk->object_id(id) : str();
}

// Gives the row id as text, ready to be stored in a cell. Nulls and absent columns arrive here as
// empty text, and the length test turns them into an empty cell without a lookup.
str row_of_object_id(const char* target, const str& object_id) {
    if (object_id.length() != 12) return str();
    const target_table& t = target_of(target);
    return t.memory ? t.memory->find_by_object_id(object_id) : t.disk->find_by_object_id(object_id);
}

// All of these are held in memory, so account_table can hand out the memory pointer alone. The
// names match the entries of steps() with account set, and account_type_table in the replication
// code repeats them; the three have to change together.
const target_table account_tables[] = {
    {"extensions", &extensions::rows, nullptr},   {"attendants", &attendants::rows, nullptr},
    {"callingcards", &callingcards::rows, nullptr}, {"hunts", &hunts::rows, nullptr},
    {"hoots", &hoots::rows, nullptr},             {"srvflags", &srvflags::rows, nullptr},
    {"ivrnodes", &ivrnodes::rows, nullptr},       {"doors", &doors::rows, nullptr},
    {"acds", &acds::rows, nullptr},               {"conferences", &conferences::rows, nullptr},
    {"orbits", &orbits::rows, nullptr},           {"colines", &colines::rows, nullptr},
};

table* account_table(const str& name) {
    for (const target_table& t : account_tables)
        if (name.equals(t.name)) return t.memory;
    return nullptr;
}

str join(const std::vector<str>& parts) {
    str out;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i) out.append_char(' ');
        out += parts[i];
    }
    return out;
}

bool has_prefix(const str& text, const char* two) { return text.length() >= 2 && text.left(2).equals(two); }

str encode_form(form kind, const str& text) {
    switch (kind) {
    case form::account_reference:
        return encode_account_reference(text);
    case form::account_list:
        return account_ids_to_names(text);
    case form::service_flag: {
        // The column holds either an account id or some other text. Only the id of an existing
        // users row that is a service flag becomes a name; the rest is marked, so "12" that is no
        // service flag travels as "o 12" and comes back as "12".
        int account = text.to_int();
        if (users::rows.exists(account) && account_is_service_flag(account)) return str("s ") + account_name(account);
        return str("o ") + text;
    }
    case form::dial_plan_trunk: {
        int trunk = text.to_int();
        // Behind the mark stand the 12 raw bytes of the object id, 14 bytes in all. decode_form
        // cuts off the first two, and what is left passes the length test of row_of_object_id.
        if (trunks::rows.exists(trunk)) return str("t ") + trunks::rows.object_id(trunk);
        return str("o ") + text;
    }
    case form::chat_number:
        // "@17" becomes "@" and the name of account 17. A number without the "@" is no account and
        // stays as it is in both directions.
        if (!text.empty() && text.data()[0] == '@') return str("@") + account_name(text.substr(1).to_int());
        return text;
    default:
        return text;
    }
}

str decode_form(form kind, int tenant, const str& text) {
    switch (kind) {
    case form::account_reference:
        return decode_account_reference(text);
    case form::account_list:
        return account_names_to_ids(tenant, text);
    case form::service_flag:
        if (has_prefix(text, "s ")) return str(account_find_by_alias(tenant, text.substr(2)));
        // Whatever the first two characters are, they count as the mark and are dropped; a shorter
        // text gives an empty cell.
        return text.length() >= 2 ? text.substr(2) : str();
    case form::dial_plan_trunk:
        if (has_prefix(text, "t ")) return row_of_object_id("trunks", text.substr(2));
        if (has_prefix(text, "o ")) return text.substr(2);
        // Text without a mark is kept whole here, unlike in the service flag case above.
        return text;
    case form::chat_number:
        if (!text.empty() && text.data()[0] == '@') return str("@") + str(account_find_by_address(text.substr(1)));
        return text;
    default:
        return text;
    }
}

// The document's references and cells of one table, before assembly.
struct document_parts {
    cell_map cells;
    cell_map references;   // column -> object id; "_id" among them
};

void apply_writer(const table_steps& s, int id, document_parts& p);

// Adds the users half to the cells of an account's own row. The users row is found by the pair of
// id and type, since the same id can occur in several type tables, and its object id becomes the
// "_id". When there is none, "_id" stays empty and the caller decides whether to send anything.
void merge_account_row(const str& table_name, int id, document_parts& p) {
    int user = users::rows.find(users::id, str(id), users::type, table_name);
    p.references["_id"] = user > 0 ? users::rows.object_id(user) : str();
    cell_map account;
    if (user > 0) users::rows.get_row(user, account);
    // These three tie the users row to this system: the local row id, the type and the local
    // tenant id. The type travels as "_type" instead, which is where row_document_read looks for
    // it.
    account.erase(str("id"));
    account.erase(str("type"));
    account.erase(str("domain"));
    account[str("_type")] = table_name;
    for (const reference& r : merge_references)
        p.references[str(r.column)] = object_id_of(r.target, account[str(r.column)].to_int());
    // Where both rows have a column of the same name, the value of the users row replaces the one
    // of the type row.
    for (auto& [name, value] : account) p.cells[name] = value;
}

// The order matters. The account merge comes first because the steps after it work on the joined
// cells; references are then resolved from the raw ids, and the text forms are rewritten last.
// Columns that are absent are not given a form, while an absent reference still yields a null.
void apply_writer(const table_steps& s, int id, document_parts& p) {
    if (s.account) merge_account_row(str(s.name), id, p);
    if (s.tenant != tenant_column::none) p.cells.erase(str(s.tenant == tenant_column::d ? "d" : "domain"));
    for (const reference& r : s.references)
        p.references[str(r.column)] = object_id_of(r.target, p.cells[str(r.column)].to_int());
    for (const form_use& f : s.forms) {
        auto it = p.cells.find(str(f.column));
        if (it != p.cells.end()) it->second = encode_form(f.kind, it->second);
    }
}

// found tells a real bytes column from a column without an entry; the bytes returned along with
// false is only a filler and must not be used.
form form_of(const table_steps* s, const str& column, bool& found) {
    found = false;
    if (!s) return form::bytes;
    for (const form_use& f : s->forms)
        if (column.equals(f.column)) {
            found = true;
            return f.kind;
        }
    return form::bytes;
}

// Array items are keyed by their position, so the counter moves only for an id that resolves. With
// "5 9 7" and no row 9, the array holds row 5 under "0" and row 7 under "1", without a gap. Empty
// parts from repeated blanks are skipped as well.
str id_list_field(const str& name, const str& text, const char* target) {
    str items;
    int n = 0;
    for (const str& part : str_split(text, ' ', -1)) {
        if (part.empty()) continue;
        str object_id = object_id_of(target, part.to_int());
        if (object_id.length() != 12) continue;
        items += bson_object_id(str(n++), object_id);
    }
    return bson_array(name, items);
}

// Columns with a text form were already rewritten by apply_writer and leave as strings through the
// default. Only the kinds named here need another BSON type.
str emit_cell(const table_steps* s, const str& name, const str& value) {
    bool found = false;
    form kind = form_of(s, name, found);
    if (!found) return bson_string(name, value);
    switch (kind) {
    case form::bytes:
        return bson_binary(name, 0, value);
    case form::cdr_time:
        // An empty time has to stay apart from time 0, so it is sent as a null and not as 0.0.
        return value.empty() ? bson_null(name) : bson_double(name, value.to_double());
    case form::user_id_list:
        return id_list_field(name, value, "users");
    case form::trunk_id_list:
        return id_list_field(name, value, "trunks");
    default:
        return bson_string(name, value);
    }
}

}  // namespace

str encode_account_reference(const str& text) {
    if (text.empty()) return text;
    // The minus case is tested first, so "-40" is split into its sign and account 40 before the
    // plain integer test sees it. "-40" becomes "- " and the name, "40" becomes "+ " and the name,
    // and "abc" becomes "x abc".
    if (text.data()[0] == '-' && text.substr(1).is_integer()) return str("- ") + account_name(text.substr(1).to_int());
    if (text.is_integer()) return str("+ ") + account_name(text.to_int());
    return str("x ") + text;
}

// Reverses the marks of encode_account_reference: the sign is put back before the id that belongs
// to the name. Text with no known mark gives an empty cell, since it can't be told whether it is a
// name or plain text.
str decode_account_reference(const str& text) {
    if (has_prefix(text, "- ")) return str("-") + str(account_find_by_address(text.substr(2)));
    if (has_prefix(text, "+ ")) return str(account_find_by_address(text.substr(2)));
    if (has_prefix(text, "x ")) return text.substr(2);
    return str();
}

// Ids without a users row are dropped: "40 99 41" with no account 99 gives the names of 40 and 41,
// parted by one blank.
str account_ids_to_names(const str& text) {
    if (text.empty()) return text;
    std::vector<str> names;
    for (const str& part : str_split(text, ' ', -1)) {
        int account = part.to_int();
        if (users::rows.exists(account)) names.push_back(account_name(account));
    }
    return join(names);
}

// The names are looked up within the importing tenant. A name that is not found gives 0 and is
// left out, so accounts have to be present before the lists that mention them are converted.
str account_names_to_ids(int tenant, const str& text) {
    if (text.empty()) return text;
    std::vector<str> ids;
    for (const str& part : str_split(text, ' ', -1)) {
        int account = account_find_by_alias(tenant, part);
        if (account != 0) ids.push_back(str(account));
    }
    return join(ids);
}

str row_document_fields(const str& table_name, int, int id, const cell_map& cells, const str& object_id,
                        str& document_id) {
    document_parts p;
    p.cells = cells;
    p.references[str("_id")] = object_id;
    const table_steps* s = steps_of(table_name);
    // A users row of an account type is written with the steps of that type, so it carries the
    // same joined cells as a write of the type row. merge_account_row reads the users half from
    // the users table again, so the row must already be stored there, and it replaces the "_id"
    // set above.
    if (table_name.equals("users")) {
        for (const reference& r : users_references)
            p.references[str(r.column)] = object_id_of(r.target, p.cells[str(r.column)].to_int());
        table* type_table = account_table(p.cells[str("type")]);
        const table_steps* type_steps = type_table ? steps_of(p.cells[str("type")]) : nullptr;
        if (type_steps) {
            int row = p.cells[str("id")].to_int();
            type_table->get_row(row, p.cells);
            apply_writer(*type_steps, row, p);
            // The cells written below now belong to the type's table, so emit_cell must look up
            // their forms in the steps of that type.
            s = type_steps;
        } else {
            p.cells.erase(str("domain"));
        }
    } else if (s) {
        apply_writer(*s, id, p);
    }
    document_id = p.references[str("_id")];
    str fields;
    for (auto& [name, value] : p.references) {
        if (name.equals("_id")) continue;
        // A reference column is still in the cells with its local row id. It has to go, or the
        // document would have the field twice, the second time as a string with an id that means
        // nothing on another system.
        p.cells.erase(name);
        fields += value.length() == 12 ? bson_object_id(name, value) : bson_null(name);
    }
    for (auto& [name, value] : p.cells)
        if (!name.equals("_id")) fields += emit_cell(s, name, value);
    return fields;
}

cell_map row_document_field_map(const str& document) {
    bson_map map;
    bson_parse(document, map);
    return row_document_field_map(map);
}

// The numbers are BSON element types: 2 is a string, 5 binary data, 7 an object id and 10 a null.
// A null yields an empty cell and not an absent one, so the column is cleared in the row that is
// set from the map.
cell_map row_document_field_map(const bson_map& map) {
    cell_map out;
    for (auto& [name, element] : map) {
        if (element.type == 2) {
            out[name] = bson_member_string(map, name);
        } else if (element.type == 5) {
            str binary = bson_member_binary(map, name);
            // The first byte is not content and is cut off; the test for an empty value comes
            // first because there would be nothing to cut.
            out[name] = binary.empty() ? str() : binary.substr(1);
        } else if (element.type == 7) {
            out[name] = element.value;
        } else if (element.type == 10) {
            out[name] = str();
        }
    }
    return out;
}

// Works in place on the map from row_document_field_map. For users it calls itself once with the
// account type; that goes no deeper, because account_table does not know "users".
void row_document_read(const str& table_name, int tenant, cell_map& fields) {
    const table_steps* s = steps_of(table_name);
    if (table_name.equals("users")) {
        // The index operator adds a column the document lacks, so each reference ends up as a row
        // id or an empty cell.
        for (const reference& r : merge_references) fields[str(r.column)] = row_of_object_id(r.target, fields[str(r.column)]);
        fields[str("acdani")] = row_of_object_id("users", fields[str("acdani")]);
        fields[str("domain")] = str(tenant);
        str type = fields[str("_type")];
        fields[str("type")] = type;
        table* type_table = account_table(type);
        const table_steps* type_steps = type_table ? steps_of(type) : nullptr;
        if (type_steps) {
            int row = type_table->new_row(false);
            // The type's steps work on a copy, because they convert references and texts that the
            // users row must not get in that form. Only the id of the new row goes back into
            // fields, which links the two halves.
            cell_map own = fields;
            row_document_read(type, tenant, own);
            type_table->set_row(row, own, false);
            fields[str("id")] = str(row);
        }
        return;
    }
    if (!s) return;
    if (s->tenant == tenant_column::domain || s->tenant == tenant_column::d ||
        (s->tenant == tenant_column::domain_not_system && tenant != 0))
        fields[str(s->tenant == tenant_column::d ? "d" : "domain")] = str(tenant);
    for (const reference& r : s->references) fields[str(r.column)] = row_of_object_id(r.target, fields[str(r.column)]);
    for (const form_use& f : s->forms) {
        // A form column that the document lacks is not created, so its cell stays out of the map.
        auto it = fields.find(str(f.column));
        if (it != fields.end()) it->second = decode_form(f.kind, tenant, it->second);
    }
}

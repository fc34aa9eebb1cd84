/*
 * Makes, deletes and clones a tenant's accounts for REST clients. An add turns the JSON body into
 * an account_form and leaves the making to account_add_from_form; a clone works on the tables
 * itself: it has account_create make a bare account, then copies the source's users row, its row
 * in the type's table and its rows in the per-account tables. Both pass may_add and then
 * account_type_quota_ok before anything is made. Cells on their way to the copy travel in a map
 * from column text to value, and a cell erased from that map leaves the new account with the value
 * it already has.
 */
#include "rest/account_add.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_change.h"
#include "config/accounts.h"
#include "config/account_create.h"
#include "config/account_delete.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/images.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/pnp_parms.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/webpages.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/tenant_create.h"
#include "core/file.h"
#include "core/format.h"
#include "core/str.h"
#include "features/queues/queue_statistics.h"
#include "rest/rest_body.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/account_forms.h"
#include "web/web_files.h"
#include "web/web_log.h"
#include "web/http_replies.h"
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Ties an account type, spelled as in users::type, to the tenant's column that holds the limit for
// it.
struct quota_column {
    const char* type;
    column limit;
};

// A type that is not listed here has no limit: account_type_quota_ok lets it pass.
const quota_column quota_columns[] = {
    {"extensions", domains::max_extensions}, {"attendants", domains::max_attendants},
    {"callingcards", domains::max_callingcards}, {"hunts", domains::max_hunts},
    {"hoots", domains::max_hoots}, {"srvflags", domains::max_srvflags},
    {"ivrnodes", domains::max_ivrnodes}, {"doors", domains::max_doors},
    {"acds", domains::max_acds}, {"conferences", domains::max_conferences},
    {"colines", domains::max_colines},
};

// One cell of a type's row that names a sound file. A type has an entry for each such cell, so
// that the copies get separate names: for account 57, attendants::wf1 becomes
// "recordings/att1_57.wav".
struct recording_file {
    const char* type;
    column cell;
    const char* file;   // %s: the new account's id
};

const recording_file recording_files[] = {
    {"attendants", attendants::wavfile, "recordings/att%s.wav"},
    {"attendants", attendants::wf1, "recordings/att1_%s.wav"},
    {"attendants", attendants::wf2, "recordings/att2_%s.wav"},
    {"attendants", attendants::wf3, "recordings/att3_%s.wav"},
    {"attendants", attendants::wf4, "recordings/att4_%s.wav"},
    {"attendants", attendants::wf5, "recordings/att5_%s.wav"},
    {"hoots", hoots::wavfile, "recordings/page%s.wav"},
    {"ivrnodes", ivrnodes::wavfile, "recordings/ivr%s.wav"},
    {"acds", acds::wavfile0, "recordings/acd0_%s.wav"},
    {"acds", acds::wavfile1, "recordings/acd1_%s.wav"},
    {"acds", acds::wavfile2, "recordings/acd2_%s.wav"},
    {"acds", acds::wavfile3, "recordings/acd3_%s.wav"},
    {"acds", acds::wavfile4, "recordings/acd4_%s.wav"},
    {"acds", acds::wavfile5, "recordings/acd5_%s.wav"},
    {"acds", acds::wavfile6, "recordings/acd6_%s.wav"},
    {"acds", acds::wavfile7, "recordings/acd7_%s.wav"},
    {"acds", acds::wavfile8, "recordings/acd8_%s.wav"},
    {"acds", acds::wavfile9, "recordings/acd9_%s.wav"},
    {"hunts", hunts::rat, "recordings/hunt%s.wav"},
};

// The tables whose rows of an account (by their "user" column) a clone gets.
struct per_account_table {
    // A reference, since the clone both searches this table and adds its new rows to it.
    table& rows;
    column user;
};
const per_account_table per_account_tables[] = {{pnp_parms::rows, pnp_parms::user},
                                                {webpages::rows, webpages::user},
                                                {images::rows, images::user},
                                                {cells::rows, cells::user}};

// Sets system_admin on every path, also when the answer is no. A tenant administrator is refused
// only when the setting reads exactly "false"; an empty or other value allows the request.
bool may_add(const rest_call& call, bool& system_admin) {
    system_admin = call.system_admin();
    if (system_admin) return true;
    return call.tenant_admin() && setting_value(setting_ac_dom_admin) != "false";
}

// The file lies below the working directory, the system's root, once every
// link in its path is followed.
bool below_root(const str& name) {
    char root[PATH_MAX], target[PATH_MAX];
    std::string path(name.data(), size_t(name.length()));
    // realpath resolves links and ".." but fails for a path that does not exist, so a missing file
    // counts as not below the root.
    if (!realpath(".", root) || !realpath(path.c_str(), target)) return false;
    std::string r(root), t(target);
    // The closing slash makes the prefix end at a whole folder name: with the root "/srv/pbx", the
    // target "/srv/pbx-old/a.wav" must not match. A root of "/" already ends in one.
    if (r != "/") r += "/";
    return t.compare(0, r.size(), r) == 0;
}

// A row read whole (get_row) is keyed by its columns' texts.
str key_of(column c) { return str(c.text, c.length); }

void unsupported_clone(rest_reply& reply) { reply.unsupported_text(str("REST: Unsupported clone request")); }

// The names for a log line, control bytes written as "?".
str names_text(const std::vector<str>& names) {
    str out;
    for (const str& n : names) {
        if (!out.empty()) out += ", ";
        // The names come from the request body; a line break in one would otherwise split the log
        // entry.
        for (int i = 0; i < n.length(); i++) out += char(n.at(i) < 0x20 || n.at(i) == 0x7f ? '?' : n.at(i));
    }
    return out;
}

// "{}", or {"ignored":[names]} when the body held members the add reads not.
str added_answer(const std::vector<str>& ignored) {
    if (ignored.empty()) return str("{}");
    str list;
    for (const str& n : ignored) {
        if (!list.empty()) list += ',';
        // The format below adds only the brackets, so the quotes around a name have to come from
        // this call.
        rest_json_append(list, n);
    }
    return format_text("{\"ignored\":[%s]}", {format_arg_str(list)});
}

void log_ignored(int tenant, const std::vector<str>& ignored) {
    LOG_WEB(log_webserver, 4, tenant,
            format_text("REST: Ignored members %s in adding accounts to tenant %s",
                        {format_arg_str(names_text(ignored)), format_arg_str(domain_name(tenant))}));
}

}  // namespace

// Tells whether the tenant has room for one more account of the type. An empty limit means no
// limit, while "0" refuses every add. With a limit of 10, nine existing accounts pass and ten do
// not.
bool account_type_quota_ok(int tenant, const str& type) {
    for (const quota_column& q : quota_columns) {
        if (type != q.type) continue;
        str limit = domains::rows.get(tenant, q.limit);
        if (limit.empty()) return true;
        return users::rows.count(users::type, type, users::domain, str(tenant)) < limit.to_int();
    }
    return true;
}

// Gives the clone its own copy of a recording and puts the new name into the map; the caller
// writes the map to the table afterwards. An empty cell, or one starting with "$s/", is passed on
// unchanged.
void clone_recording_file(const str& column, std::map<str, str>& row, const str& new_name) {
    auto it = row.find(column);
    if (it == row.end() || it->second.empty() || it->second.starts_with("$s/")) return;
    // The row names files below the root; a value that leads out of it (a
    // "../pbx.xml", or a link to a file elsewhere) must not be copied into
    // the recordings.
    if (!path_is_safe(it->second)) {
        row.erase(it);
        return;
    }
    // Asked before below_root, which also fails for a missing file: this way a cell whose file is
    // missing or empty keeps its text instead of being erased.
    if (!file_not_empty(it->second)) return;
    if (!below_root(it->second)) {
        row.erase(it);
        return;
    }
    make_parent_directories(new_name);
    // The cell changes only after the write succeeded, so it does not name a file that could not
    // be written.
    if (!write_file(load_file(it->second, true), new_name)) return;
    it->second = new_name;
}

// Answers adds (POST and PUT alike) and DELETE, which takes the account name from the path; GET
// gives an empty object. The right to add is checked first, for every method.
void rest_domain_addacc(const rest_call& request, rest_reply& reply) {
    const str& name = request.segment(4);
    bool system_admin = false;
    if (!may_add(request, system_admin)) return reply.permission_denied();
    if (request.method == "GET") return reply.json_ok(str("{}"));
    if (request.method == "POST" || request.method == "PUT") {
        // account_add_from_form is given the connection but no tenant, so the tenant of this
        // request is set on the connection beforehand.
        rest_set_signed_in_tenant(request.connection, request.tenant);
        json_value json;
        rest_body_error error;
        if (!rest_body_read(request.body, rest_body_shape::object,
                            {{"account_ext", rest_field_type::string},
                             {"account", rest_field_type::string},
                             {"type", rest_field_type::string},
                             {"first_name", rest_field_type::string, field_limit::person_name},
                             {"last_name", rest_field_type::string, field_limit::person_name},
                             {"position", rest_field_type::string, field_limit::person_name},
                             {"department", rest_field_type::string},
                             {"building", rest_field_type::string},
                             {"room", rest_field_type::string},
                             {"password", rest_field_type::string},
                             {"web_pass", rest_field_type::string},
                             {"mb_pin", rest_field_type::string},
                             {"cell", rest_field_type::string},
                             {"email", rest_field_type::string},
                             {"mac", rest_field_type::string},
                             {"vendor", rest_field_type::string},
                             {"model", rest_field_type::string},
                             {"pnp", rest_field_type::string},
                             {"dialplan", rest_field_type::string},
                             {"location", rest_field_type::string},
                             {"csv", rest_field_type::string, field_limit::uploaded_file},
                             {"csv1", rest_field_type::string, field_limit::uploaded_file}},
                            json, error))
            return reply.body_refused(error);
        account_form f;
        // Binds each member name to its string in f, so one loop can fill the form. Keep this list
        // in step with the one given to rest_body_read: a member missing here is reported as
        // ignored, and one missing there has no type or length declared for it.
        struct member {
            const char* name;
            str& value;
        } members[] = {{"account_ext", f.account_ext}, {"account", f.account},   {"type", f.type},
                       {"first_name", f.first_name},   {"last_name", f.last_name}, {"position", f.position},
                       {"department", f.department},   {"building", f.building}, {"room", f.room},
                       {"password", f.password},       {"web_pass", f.web_pass}, {"mb_pin", f.mb_pin},
                       {"cell", f.cell},               {"email", f.email},       {"mac", f.mac},
                       {"vendor", f.vendor},           {"model", f.model},       {"pnp", f.pnp},
                       {"dialplan", f.dialplan},       {"location", f.location}, {"csv", f.csv},
                       {"csv1", f.csv1}};
        for (member& m : members)
            if (json.has_string(str(m.name))) m.value = json.get_string(str(m.name));
        // The members the add does not read: named in the answer and the log,
        // never dropped in silence.
        std::vector<str> ignored;
        for (const auto& [name, value] : json.object_members()) {
            bool known = false;
            for (const member& m : members) known = known || name == m.name;
            if (!known) ignored.push_back(name);
        }
        // Nothing to make is no success: the refusal names what is missing.
        if ((f.type.empty() && f.csv.empty()) ||
            (!f.type.empty() && f.type != "modify" && !account_type_is_valid(f.type))) {
            rest_body_fail(error, "invalid_user_type", str("type"));
            return reply.body_refused(error);
        }
        // The names of the account to make: without one nothing would be
        // made, and the empty answer would read as a success.
        bool extension = f.type == "extensions";
        // Without a type the accounts come from the text in "csv"; with "modify" they come from
        // "csv1".
        bool csv = f.type.empty() || f.type == "modify";
        // The member to blame when a refusal names no field itself: "hunts" gives "account",
        // "extensions" gives "account_ext".
        str names_member(extension ? "account_ext" : f.type.empty() ? "csv" : f.type == "modify" ? "csv1" : "account");
        // Blanks are trimmed first, so a name of spaces only is refused like a missing one.
        if (!f.type.empty() && f.type != "modify" && (extension ? f.account_ext : f.account).trim(str(" ")).empty()) {
            rest_body_fail(error, "no_username", names_member);
            return reply.body_refused(error);
        }
        if (f.password.empty()) f.password = random_alnum_string16();
        if (f.web_pass.empty()) f.web_pass = random_alnum_string16();
        if (!account_type_quota_ok(request.tenant, f.type)) return reply.permission_denied();
        str refused_field;
        int accounts_before = users::rows.row_count();
        str refused = account_add_from_form(request.connection, f, request.origin(), &refused_field);
        // A refusal can follow partial work. If three names are given and the third is refused,
        // the row count has grown by two and the request still counts as answered. CSV requests
        // count as answered whatever the row count says.
        bool answered_ok = refused.empty() || csv || users::rows.row_count() != accounts_before;
        if (answered_ok && !ignored.empty()) log_ignored(request.tenant, ignored);
        if (refused.empty()) return reply.json_ok(added_answer(ignored));
        if (refused_field.empty()) refused_field = refused == "invalid_user_type" ? str("type") : names_member;
        // Lines of a CSV text, or pieces of a list of accounts, that were made
        // before one was refused stay made: the answer reports the refused one.
        if (answered_ok)
            return reply.json_ok(
                rest_refusal_body(refused, refused_field));
        // Nothing was made: a refusal, naming the member it concerns.
        error.status = 400;
        error.code = refused;
        error.field = refused_field;
        return reply.body_refused(error);
    }
    if (request.method == "DELETE") {
        // The alias is searched in lower case and within this tenant only, so a name that belongs
        // to another tenant is not found. No match gives account 0 and the answer "false", not an
        // error status.
        int row = user_alias::rows.find(user_alias::domain, str(request.tenant), user_alias::name, name.to_lower());
        int account = row > 0 ? user_alias::rows.get(row, user_alias::user).to_int() : 0;
        if (account > 0) {
            account_delete(account);
            return reply.json_ok(str("true"));
        }
        return reply.json_ok(str("false"));
    }
    reply.not_found();
}

// Copies an existing account of the tenant to a new name. The order matters: the account comes
// first because its id goes into the file names and the per-account rows, and the type's defaults
// are set before the copied cells overwrite them.
void rest_domain_cloneaccount(const rest_call& request, rest_reply& reply) {
    bool system_admin = false;
    if (!may_add(request, system_admin)) return reply.permission_denied();
    if (request.method != "POST") return unsupported_clone(reply);
    json_value json = json_value::from_text(request.body);
    if (!json.has_string(str("from")) || !json.has_string(str("type")) || !json.has_array(str("to")))
        return unsupported_clone(reply);
    str type = json.get_string(str("type"));
    int source = account_find_by_alias(request.tenant, json.get_string(str("from")));
    // The stored type must equal the one asked for, and it must name a memory table, because
    // table_by_name is called with it below.
    if (source == 0 || users::rows.get(source, users::type) != type || !table_name_is_memory_table(type))
        return unsupported_clone(reply);
    if (!account_type_quota_ok(request.tenant, type)) return reply.permission_denied();
    std::vector<str> names;
    // An entry that is not a string becomes an empty name rather than being skipped, so the list
    // keeps its length and order.
    for (const json_value& item : json.get_array(str("to")).array_items())
        names.push_back(item.type() == json_type_string ? item.text_value() : str());
    str created = account_create(request.tenant, 0, names, type, system_admin, false);
    int account = created.to_int();
    // The answer is a text. Only a bare positive number, which reads back as the same text, is
    // taken as the new id; anything else ends the clone here.
    if (account <= 0 || created != str(account)) return reply.not_found();

    std::map<str, str> row;
    users::rows.get_row(source, row);
    // These cells belong to the account itself. With the source's users::id, for one, the copy
    // would point at the source's row in the type's table.
    for (column c : {users::alias, users::domain, users::type, users::id, users::epid}) row.erase(key_of(c));
    for (const auto& [column, value] : row) users::rows.set(account, column_named(users::rows, column), value, false, false);
    table& types = table_by_name(type);
    int type_row = types.new_row(false);
    account_init_type_defaults(account, type_row, type);

    std::map<str, str> cells_of_type;
    // users::id holds the number of the account's row in the table of its type, which is not the
    // account number.
    types.get_row(users::rows.get(source, users::id).to_int(), cells_of_type);
    // Erased cells are not written below, so the copy keeps what account_init_type_defaults gave
    // them; the two passwords are replaced with fresh random ones instead.
    if (type == extensions_table_name) {
        cells_of_type.erase(key_of(extensions::email_address));
        cells_of_type.erase(key_of(extensions::email_recadr));
        // The copy is another user's: it must not sign in or reach the
        // mailbox with the source's credentials.
        cells_of_type[key_of(extensions::password)] = random_alnum_string16();
        cells_of_type[key_of(extensions::web_pass)] = random_alnum_string16();
        cells_of_type.erase(key_of(extensions::mb_pin));
        cells_of_type.erase(key_of(extensions::sip_hist));
        cells_of_type.erase(key_of(extensions::web_hist));
    }
    str id(account);
    // Has to run before the cells are written to the type's row, since it changes file names in
    // the map. All entries of the type are visited, up to ten for "acds".
    for (const recording_file& r : recording_files)
        if (type == r.type)
            clone_recording_file(key_of(r.cell), cells_of_type, format_text(r.file, {format_arg_str(id)}));
    if (type == acds_table_name) acd_statistics_cache_clear(request.tenant);
    for (const auto& [column, value] : cells_of_type) types.set(type_row, column_named(types, column), value, false, false);
    // Saved now: nothing writes a changed row later, and a copy that is gone
    // after a restart would leave an account without its settings.
    types.save_row(type_row, true);

    str source_id(source);
    for (const per_account_table& t : per_account_tables) {
        for (int from : t.rows.find_all(t.user, source_id)) {
            std::map<str, str> copy;
            t.rows.get_row(from, copy);
            // The copied row still names the source as its user; without this change the source
            // would get a second row and the clone none.
            copy[str(t.user.text)] = id;
            int to = t.rows.new_row(false);
            t.rows.set_row(to, copy, false);
            t.rows.save_row(to, true);
        }
    }
    // Done last, once the new account's rows are all in place.
    group_cache_rebuild(request.tenant);
    mailbox_group_cache_clear(request.tenant);
    reply.json_ok(str("true"));
}

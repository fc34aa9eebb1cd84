#include "web/account_forms.h"
#include "config/account_change.h"
#include "config/account_create.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/colines.h"
#include "config/columns/dial_plan.h"
#include "config/columns/locations.h"
#include "config/columns/macs.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/field_limits.h"
#include "config/lookup.h"
#include "config/mac_assign.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "util/text.h"
#include "web/http_connections.h"
#include "web/web_session.h"
#include <set>

namespace {

const str col_dial_plan("dial_plan"), col_trunk("trunk");

// The result word account_create_from_settings left in the request.
str refusal_of(const account_request& request) {
    for (const auto& [name, value] : request.params)
        if (value == "true" && name != "user_created") return name;
    return str("invalid");
}

account_request request_of(const account_actor& actor) {
    account_request r;
    r.access_level = actor.level;
    r.tenant = actor.tenant;
    return r;
}

std::vector<str> names_of(const str& text, char separator) {
    std::vector<str> names;
    for (const str& piece : str_split(text, separator, -1))
        if (!piece.empty()) names.push_back(piece);
    return names;
}

// A new row of the account's type table, linked with the type's defaults.
void type_row_create(int account, const str& type) {
    int row = table_by_name(type).new_row(true);
    account_init_type_defaults(account, row, type);
}

// A dial plan of the tenant by its name; 0 when none.
str dial_plan_id(int tenant, const str& name) {
    int plan = dial_plan::rows.find(dial_plan::domain, str(tenant), dial_plan::name, name);
    return plan > 0 ? str(plan) : str();
}

// One CSV column written to the account: users first, then its type row.
// What ties the account to its tenant, type row and names is never written
// from the text: a "domain" column would move it into another tenant, an
// "id" would link it to another account's row.
void write_column(int tenant, int account, const str& column, const str& value) {
    if (users_column_is_structural(column) || column == "type" || column == "alias") return;
    if (column == col_dial_plan) {
        users::rows.set(account, users::dial_plan, dial_plan_id(tenant, value), true, true);
        return;
    }
    str type = users::rows.get(account, users::type);
    if (type == extensions_table_name) {
        account_set_setting(account, column, value);
        return;
    }
    if (users::rows.column_index(column_named(users::rows, column)) >= 0) {
        users::rows.set(account, column_named(users::rows, column), value, true, true);
        return;
    }
    table& t = table_by_name(type);
    int row = users::rows.get(account, users::id).to_int();
    if (t.column_index(column) >= 0 && t.exists(row)) t.set(row, column_named(t, column), value, true, true);
}

void write_columns(int tenant, int account, const std::map<str, str>& line) {
    for (const auto& [column, value] : line) write_column(tenant, account, column, value);
}

// The first value of the line the limits table refuses: its column, with
// "too_long" or "invalid_text" in code; empty when every value fits. The
// names of "alias" are the account code's to judge, with its own answer.
str refused_column(const std::map<str, str>& line, str& code) {
    for (const auto& [column, value] : line) {
        if (column == "alias") continue;
        field_limit limit = field_limit_of_column(column);
        if (field_limit_fits(limit, value)) continue;
        code = str(int64_t(value.length()) > field_limit_bytes(limit) ? "too_long" : "invalid_text");
        return column;
    }
    return str();
}

// A line with a value past its limit changes nothing: it is logged and the
// first such refusal kept for the answer.
bool line_fits(const std::map<str, str>& line, size_t index, const account_actor& actor, str& refused,
               str* refused_field) {
    str code;
    str column = refused_column(line, code);
    if (column.empty()) return true;
    LOG_AT(log_app, 4, actor.tenant,
           format_text("CSV line %d refused: %s in column %s",
                       {format_arg_int(int(index) + 2), format_arg_str(code), format_arg_str(column)}));
    if (refused.empty()) {
        refused = code;
        if (refused_field) *refused_field = column;
    }
    return false;
}

str field_of(const std::map<str, str>& line, const char* name) {
    auto it = line.find(str(name));
    return it == line.end() ? str() : it->second;
}

char csv_separator(const str& text) {
    int i = 0, n = text.length();
    if (n > 0 && text.at(0) == '"') {
        for (i = 1; i < n; i++) {
            if (text.at(i) != '"') continue;
            if (i + 1 < n && text.at(i + 1) == '"') {
                i++;
                continue;
            }
            return i + 1 < n && (text.at(i + 1) == '\t' || text.at(i + 1) == ',' || text.at(i + 1) == ';')
                       ? char(text.at(i + 1))
                       : ';';
        }
        return ';';
    }
    for (; i < n; i++) {
        int c = text.at(i);
        if (c == '\t' || c == ',' || c == ';') return char(c);
    }
    return ';';
}

std::vector<std::vector<str>> csv_lines(const str& text, char separator) {
    std::vector<std::vector<str>> lines;
    std::vector<str> fields;
    str field;
    bool quoted = false, any = false;
    int n = text.length();
    auto end_line = [&]() {
        if (field.length() > 0 && field.at(field.length() - 1) == '\r') field = field.left(field.length() - 1);
        fields.push_back(field);
        field.clear();
        if (any || fields.size() > 1 || !fields[0].empty()) lines.push_back(fields);
        fields.clear();
        any = false;
    };
    for (int i = 0; i < n; i++) {
        char c = char(text.at(i));
        if (quoted) {
            if (c == '"') {
                if (i + 1 < n && text.at(i + 1) == '"') {
                    field += '"';
                    i++;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == separator) {
            fields.push_back(field);
            field.clear();
        } else if (c == '\n') {
            end_line();
        } else {
            field += c;
        }
    }
    if (!field.empty() || !fields.empty() || any) end_line();
    return lines;
}

}  // namespace

std::vector<std::map<str, str>> csv_rows(const str& text) {
    std::vector<std::map<str, str>> rows;
    std::vector<std::vector<str>> lines = csv_lines(text, csv_separator(text));
    if (lines.empty()) return rows;
    const std::vector<str>& names = lines[0];
    for (size_t l = 1; l < lines.size(); l++) {
        std::map<str, str> row;
        for (size_t f = 0; f < names.size() && f < lines[l].size(); f++)
            if (!names[f].empty()) row[names[f].trim(str(" \t"))] = lines[l][f];
        rows.push_back(row);
    }
    return rows;
}

str accounts_import_csv(const str& text, const account_actor& actor, str* refused_field) {
    str refused;
    std::vector<std::map<str, str>> lines = csv_rows(text);
    for (size_t l = 0; l < lines.size(); l++) {
        const std::map<str, str>& line = lines[l];
        str type = field_of(line, "type");
        std::vector<str> names = names_of(field_of(line, "alias"), ' ');
        if (type.empty() || names.empty()) continue;
        if (!line_fits(line, l, actor, refused, refused_field)) continue;
        account_request request = request_of(actor);
        int account = account_create_from_settings(request, names, type);
        if (account <= 0) {
            if (refused.empty()) refused = refusal_of(request);
            continue;
        }
        if (table_name_is_memory_table(type)) type_row_create(account, type);
        write_columns(actor.tenant, account, line);
    }
    return refused;
}

str accounts_update_csv(const str& text, const account_actor& actor, str* refused_field) {
    str refused;
    std::vector<std::map<str, str>> lines = csv_rows(text);
    for (size_t l = 0; l < lines.size(); l++) {
        const std::map<str, str>& line = lines[l];
        str type = field_of(line, "type");
        if (!line_fits(line, l, actor, refused, refused_field)) continue;
        for (const str& name : names_of(field_of(line, "alias"), ' ')) {
            int account = account_find_by_alias(actor.tenant, name);
            if (account == 0) {
                LOG_AT(log_app, 5, actor.tenant,
                       format_text("Account %s not found in domain %s for the update",
                                   {format_arg_str(name), format_arg_str(domain_name(actor.tenant))}));
                continue;
            }
            if (table_name_is_memory_table(type)) write_columns(actor.tenant, account, line);
        }
    }
    return refused;
}

void mac_set_pairing_window(const str& mac, int minutes, const event_origin& origin) {
    int row = macs::rows.find(macs::adr, mac);
    if (row == 0) return;
    device_pairing_set(row, minutes > 0 ? int64_t(minutes) * 60 : 0);
    const char* note = minutes > 0 ? "Open for plug and play" : "Stop plug and play";
    for (const str& id : str_split(macs::rows.get(row, macs::user), ' ', -1)) {
        int account = id.to_int();
        if (account > 0 && account_is_extension(account)) extlog_add_for_account(account, origin, str(note));
    }
}

str account_add_from_form(http_request& c, const account_form& f, const event_origin& given_origin,
                          str* refused_field) {
    event_origin origin = given_origin;
    account_actor actor;
    actor.tenant = c.tcp.domain_id;
    actor.level = c.get_session().level;
    actor.origin = &origin;
    int tenant = actor.tenant;
    if (f.type == extensions_table_name) {
        if (f.account_ext.empty()) return str("no_username");
        const struct {
            const char* member;
            const str* value;
        } names[] = {{"first_name", &f.first_name}, {"last_name", &f.last_name}, {"position", &f.position}};
        for (const auto& name : names)
            if (!field_limit_fits(field_limit::person_name, *name.value)) {
                if (refused_field) *refused_field = str(name.member);
                return str("invalid_name");
            }
        account_request request = request_of(actor);
        int account = account_create_from_settings(request, names_of(f.account_ext, '/'), f.type);
        if (account <= 0) return refusal_of(request);
        type_row_create(account, f.type);
        users::rows.set(account, users::dial_plan, f.dialplan, false, false);
        users::rows.set(account, users::department, f.department, false, false);
        users::rows.set(account, users::building, f.building, false, false);
        users::rows.set(account, users::room, f.room, false, false);
        str location;
        if (!f.location.empty()) {
            int row = locations::rows.find(locations::domain, str(tenant), locations::name, f.location);
            if (row > 0) location = str(row);
            else
                LOG_AT(log_general, 4, tenant,
                       format_text("Could not assign location %s to account %s",
                                   {format_arg_str(f.location), format_arg_str(account_name(account))}));
        }
        users::rows.set(account, users::location, location, true, true);
        struct setting {
            const char* name;
            const str& value;
        } settings[] = {{"first_name", f.first_name}, {"display_name", f.last_name}, {"position", f.position},
                        {"password", f.password},     {"web_pass", f.web_pass},      {"mb_pin", f.mb_pin},
                        {"cell_dis", f.cell},         {"email_address", f.email}};
        for (const setting& s : settings) account_set_setting(account, str(s.name), s.value);
        std::set<str> addresses;
        for (const str& mac : str_split(f.mac, ' ', -1))
            if (!mac.empty()) addresses.insert(mac);
        account_set_macs(account, tenant, addresses);
        for (const str& mac : addresses) {
            int phone = macs::rows.find(macs::adr, mac_address_normalise(mac));
            if (phone == 0) continue;
            // A phone already known keeps what it told of itself when the
            // form names no vendor or model.
            if (!f.vendor.empty()) macs::rows.set(phone, macs::vendor, f.vendor, false, false);
            if (!f.model.empty()) macs::rows.set(phone, macs::model, f.model, false, false);
            macs::rows.save_row(phone, true);
        }
        if (!mac_address_normalise(f.mac).empty() && setting_value(setting_pnp_open_on_creation) == "true")
            mac_set_pairing_window(mac_address_normalise(f.mac), setting_value(setting_pnp_duration).to_int(), origin);
        if (!location.empty()) account_sync_epid(origin, tenant, account);
        return str();
    }
    if (f.type.empty()) return f.csv.empty() ? str() : accounts_import_csv(f.csv, actor, refused_field);
    if (f.type == "modify") return f.csv1.empty() ? str() : accounts_update_csv(f.csv1, actor, refused_field);
    str refused;
    for (const str& piece : str_split(f.account, ' ', -1)) {
        if (piece.empty()) continue;
        account_request request = request_of(actor);
        int account = account_create_from_settings(request, names_of(piece, '/'), f.type);
        if (account <= 0) {
            if (refused.empty()) refused = refusal_of(request);
            continue;
        }
        type_row_create(account, f.type);
        if (f.type == colines_table_name) {
            auto trunk = c.variables.find(col_trunk);
            int row = users::rows.get(account, users::id).to_int();
            colines::rows.set(row, colines::trunk, trunk == c.variables.end() ? str() : trunk->second, true, true);
        }
    }
    return refused;
}

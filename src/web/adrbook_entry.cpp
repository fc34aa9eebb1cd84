#include "web/adrbook_entry.h"
#include "config/account_hooks.h"
#include "config/adrbook_list.h"
#include "config/columns/adrbook.h"
#include "config/event_log.h"
#include "core/format.h"
#include "storage/table.h"
#include "web/http_connections.h"
#include "web/web_log.h"
#include "web/web_session.h"

namespace {


int session_account(web_session& session) {
    int account = session.attribute(str("id")).to_int();
    if (account == 0 && session.level == session_level_user) account = session.id;
    return account;
}

// The entry's name as it will read: the names given, else the stored ones.
str entry_name(int row, const adrbook_entry_values& values) {
    str name = values.given & adrbook_field_first || row == 0 ? values.first : adrbook::rows.get(row, adrbook::first);
    name += ' ';
    name += values.given & adrbook_field_last || row == 0 ? values.last : adrbook::rows.get(row, adrbook::name);
    return name.trim(str(" \t\r\n"));
}

void clear_speed(int row) { adrbook::rows.set(row, adrbook::speed, str(), true, true); }

// A shared code wins over personal ones; a personal code is unique among the
// account's own entries.
str unique_speed(int tenant, bool shared, int account, int row, const str& speed) {
    if (speed.empty()) return speed;
    str t(tenant);
    if (shared) {
        for (int other : adrbook::rows.find_all(adrbook::domain, t, adrbook::speed, speed)) {
            if (other == row) continue;
            LOG_WEB(log_webserver, 5, tenant,
                    format_text("Setting speed dial number: %s is ambiguous, erasing old entry",
                                {format_arg_str(speed)}));
            clear_speed(other);
        }
        return speed;
    }
    for (int other : adrbook::rows.find_all(adrbook::domain, t, adrbook::user, str(), adrbook::speed, speed)) {
        if (other == row) continue;
        LOG_WEB(log_webserver, 5, tenant,
                format_text("Speed dial %s is already set under this domain. Don't overwrite it",
                            {format_arg_str(speed)}));
        return str();
    }
    for (int other : adrbook::rows.find_all(adrbook::user, str(account), adrbook::speed, speed)) {
        if (other == row) continue;
        LOG_WEB(log_webserver, 5, tenant,
                format_text("Setting speed dial number: %s is already set, erasing old entry",
                            {format_arg_str(speed)}));
        clear_speed(other);
    }
    return speed;
}

int save_entry(const event_origin& origin, int tenant, bool shared, int account, const str& entry_id,
               const adrbook_entry_values& values) {
    if (tenant <= 0 || (!shared && account <= 0)) return 0;
    int row = entry_id.to_int();
    str t(tenant);
    uint32_t given = values.given;
    if (row == 0) {
        given = adrbook_all_fields;
        row = adrbook::rows.new_row(false);
        adrbook::rows.set(row, adrbook::domain, t, false, false);
        if (!shared) adrbook::rows.set(row, adrbook::user, str(account), false, false);
        extlog_add_for_domain(tenant, origin,
                              format_text("Add domain address entry for %j", {format_arg_str(entry_name(0, values))}));
    } else {
        if (!adrbook::rows.exists(row) || adrbook::rows.get(row, adrbook::domain) != t) return 0;
        // A shared-book writer reaches every entry of the tenant (a personal one
        // keeps its user); whoever may not, the caller has turned away already.
        if (!shared && adrbook::rows.get(row, adrbook::user) != str(account)) return 0;
        extlog_add_for_domain(tenant, origin,
                              format_text("Edit domain address entry for %j", {format_arg_str(entry_name(row, values))}));
    }
    struct cell {
        column written;
        uint32_t field;
        str value;
    } cells_written[] = {
        {adrbook::display_number, adrbook_field_number, values.number},
        {adrbook::display_mobile, adrbook_field_mobile, values.mobile},
        {adrbook::display_fax, adrbook_field_fax, values.fax},
        {adrbook::number, adrbook_field_number, account_normalize_phone_number(tenant, values.number)},
        {adrbook::mobile, adrbook_field_mobile, account_normalize_phone_number(tenant, values.mobile)},
        {adrbook::fax, adrbook_field_fax, account_normalize_phone_number(tenant, values.fax)},
        {adrbook::first, adrbook_field_first, values.first},
        {adrbook::name, adrbook_field_last, values.last},
        {adrbook::type, adrbook_field_type, values.type},
        {adrbook::cmc, adrbook_field_cmc, values.cmc},
        {adrbook::comment, adrbook_field_comment, values.comment},
        {adrbook::email, adrbook_field_email, values.email},
        {adrbook::melody, adrbook_field_melody, values.melody},
        {adrbook::company, adrbook_field_company, values.company},
        {adrbook::category, adrbook_field_category, values.category},
        {adrbook::position, adrbook_field_position, values.position},
        {adrbook::dnc, adrbook_field_dnc, str(values.dnc ? "true" : "false")},
    };
    for (const cell& c : cells_written)
        if (given & c.field) adrbook::rows.set(row, c.written, c.value, false, false);
    // A speed code left out is no new code: the others' codes stay as well.
    if (given & adrbook_field_speed)
        adrbook::rows.set(row, adrbook::speed, unique_speed(tenant, shared, account, row, values.speed), false, false);
    adrbook::rows.save_row(row, true);
    if (shared) adrbook_cache_invalidate_domain(tenant);
    else adrbook_cache_invalidate(account);
    return row;
}

}  // namespace

int adrbook_entry_save(http_request& connection, const event_origin& origin, int tenant, bool shared,
                       const str& entry_id, const adrbook_entry_values& values) {
    return save_entry(origin, tenant, shared, session_account(connection.get_session()), entry_id, values);
}

int adrbook_entry_save_personal(const event_origin& origin, int tenant, int owner, const str& entry_id,
                                const adrbook_entry_values& values) {
    return save_entry(origin, tenant, false, owner, entry_id, values);
}

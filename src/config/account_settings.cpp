/*
 * Resolves a setting through layers of tables. The account's type picks a table, the users id cell
 * gives the row in it, and account_setting_by reads the cell, whether the setting was given as
 * text or as a column. The combined readers build on that result and move on to the tenant's
 * domains row and then to a system setting whenever the text so far is empty. Extension values
 * pass through extension_setting first, which can substitute a system value or clear an expired
 * capture mark, so a read here may also write.
 */
#include "config/account_settings.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/callingcards.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/extensions.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/orbits.h"
#include "config/columns/srvflags.h"
#include "config/columns/users.h"
#include "config/table_column.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "config/pcap_mark.h"
#include "config/settings.h"
#include "core/constants.h"
#include "storage/table.h"
#include <atomic>

// Cells read on every request, by their kept column numbers.
namespace {

// constinit makes the compiler refuse any run-time initialization, so these cells are ready before
// the dynamic initializers of any source file run.
constinit const table_column users_type_cell(users::rows, users::type);
constinit const table_column users_id_cell(users::rows, users::id);

}  // namespace

namespace {

constexpr str::literal_tag lit{};
const str col_pcap(lit, "pcap");
const str col_codecs(lit, "codecs");
const str col_codecf(lit, "codecf");
const str col_lang_audio(lit, "lang_audio");
const str col_lang_tones(lit, "lang_tones");

// Holds addresses, not copies. The address of a str defined in another source file can be taken
// before that str is constructed, while copying its text during static initialization could come
// too early.
struct type_table {
    const str* name;
    table* rows;
};

// The order in which an account's type is matched; colines is not among them,
// so a CO line has only the settings of its users row.
const type_table type_tables[] = {
    {&extensions_table_name, &extensions::rows}, {&attendants_table_name, &attendants::rows},
    {&callingcards_table_name, &callingcards::rows}, {&hunts_table_name, &hunts::rows},
    {&hoots_table_name, &hoots::rows}, {&srvflags_table_name, &srvflags::rows},
    {&ivrnodes_table_name, &ivrnodes::rows}, {&doors_table_name, &doors::rows},
    {&acds_table_name, &acds::rows}, {&conferences_table_name, &conferences::rows},
    {&orbits_table_name, &orbits::rows},
};

// value: the extension row's own cell of that name.
str extension_setting(int row, const str& name, const str& value) {
    if (name.equals(col_pcap)) {
        // An expired mark is replaced by empty text, so later reads find nothing to clear and do
        // not write again. The caller sees either "true" or empty, never the stored mark itself.
        if (timed_switch_is_on(value)) return true_str;
        // The capture ends at the first read after its expiry, without a timer.
        if (!value.empty()) extensions::rows.set(row, extensions::pcap, str(), true, true);
        return str();
    }
    // An empty codecf does not consult the extension's own codecs cell. It takes the setting
    // setting_codec_prefmobile, and setting_codec_preference only when that one is empty too.
    if (name.equals(col_codecf)) {
        if (!value.empty()) return value;
        str preferred = setting_value(setting_codec_prefmobile);
        return preferred.empty() ? setting_value(setting_codec_preference) : preferred;
    }
    if (name.equals(col_codecs)) return value.empty() ? setting_value(setting_codec_preference) : value;
    return value;
}

str language_of(int tenant, const str& column, int setting) {
    str value = domains::rows.get(tenant, column_named(domains::rows, column));
    if (value.empty()) value = setting_value(setting);
    return value.empty() ? en_str : value;
}

}  // namespace

namespace {

// These overloads let account_setting_by be written once for both kinds of name. The text form
// hands back a reference to its argument without copying, so the result must not outlive that
// argument; the column form builds a new str.
const str& text_of(const str& name) { return name; }
str text_of(column c) { return str(c.text, c.length); }
bool is_empty(const str& name) { return name.empty(); }
bool is_empty(column c) { return c.length == 0; }
str users_cell(int account, const str& name) { return users::rows.get(account, column_named(users::rows, name)); }
str users_cell(int account, column c) { return users::rows.get(account, c); }

// The one reading of account_setting, for a name given as text or as a column.
template <class Name>
str account_setting_by(int account, const Name& name) {
    if (account <= 0 || is_empty(name)) return str();
    str type = users_type_cell.of(account);
    for (const type_table& t : type_tables) {
        if (!t.name->equals(type)) continue;
        // One look-up of the setting's column serves the check and the read.
        int c = t.rows->column_index(name);
        // Leaving the loop leads to the users row, so only a column missing from the type's table
        // falls back to users. A column that is present but holds an empty cell returns empty text
        // here, and its users namesake is not tried.
        if (c < 0) break;
        int row = users_id_cell.of(account).to_int();
        str value = t.rows->row_or_empty(row).cell(c);
        // The derived values apply to the extensions table alone. A column called codecs or pcap
        // in another type's table would be returned as stored.
        return t.rows == &extensions::rows ? extension_setting(row, text_of(name), value) : value;
    }
    return users_cell(account, name);
}

}  // namespace

str account_setting(int account, const str& name) { return account_setting_by(account, name); }

str account_setting(int account, column setting) { return account_setting_by(account, setting); }

// The type is not checked: the id cell is taken as an extensions row number whatever the account
// is. For an account of another type the same number would point at an unrelated extension's row,
// so the caller must know the type beforehand.
str extension_setting_of(int account, const table_column& extension_column) {
    if (account <= 0) return str();
    return extension_column.of(users_id_cell.of(account).to_int());
}

// The two column names are separate arguments because the setting may be called differently in the
// account's table and in domains. The account's column goes through account_setting, so derived
// extension values count as the account's own and can keep the tenant's cell from being read.
str account_or_domain_setting(int tenant, int account, const str& account_column, const str& tenant_column) {
    str value = account_setting(account, account_column);
    return value.empty() ? domains::rows.get(tenant, column_named(domains::rows, tenant_column)) : value;
}

str account_domain_system_setting(int tenant, int account, const str& account_column, const str& tenant_column,
                                  int setting) {
    // The three levels are tried in order. With an empty account cell, a tenant cell "b" and a
    // system setting "c" the result is "b"; if the tenant's cell is empty as well, it is "c".
    str value = account_or_domain_setting(tenant, account, account_column, tenant_column);
    return value.empty() ? setting_value(setting) : value;
}

str account_or_domain_setting(int tenant, int account, column account_column, column tenant_column) {
    str value = account_setting(account, account_column);
    return value.empty() ? domains::rows.get(tenant, tenant_column) : value;
}

str account_domain_system_setting(int tenant, int account, column account_column, column tenant_column, int setting) {
    str value = account_or_domain_setting(tenant, account, account_column, tenant_column);
    return value.empty() ? setting_value(setting) : value;
}

str domain_or_system_setting(int tenant, column tenant_column, int setting) {
    if (tenant != 0) {
        str value = domains::rows.get(tenant, tenant_column);
        if (!value.empty()) return value;
    }
    return setting_value(setting);
}

str domain_or_system_setting(int tenant, const str& tenant_column, int setting) {
    if (tenant != 0) {
        str value = domains::rows.get(tenant, column_named(domains::rows, tenant_column));
        if (!value.empty()) return value;
    }
    return setting_value(setting);
}

str account_audio_language(int account, int tenant) {
    // Without this check an account of another type could answer from a lang_audio column in its
    // own table or in users, and the tenant's language would be passed over.
    if (account_is_extension(account)) {
        str own = account_setting(account, col_lang_audio);
        if (!own.empty()) return own;
    }
    return domain_audio_language(tenant);
}

str domain_audio_language(int tenant) { return language_of(tenant, col_lang_audio, setting_language_audio); }

str domain_tones_language(int tenant) { return language_of(tenant, col_lang_tones, setting_language_tones); }

str system_web_language() {
    str value = setting_value(setting_language_web);
    return value.empty() ? en_str : value;
}

str domain_web_language(int tenant) {
    str value = tenant != 0 ? domains::rows.get(tenant, domains::lang_web) : str();
    return value.empty() ? system_web_language() : value;
}

str account_web_language(int account) {
    str own;
    if (account_is_extension(account)) {
        // For an extension the value may also come from the users row, if the extensions table
        // lacks the column. The conference branch reads its own table directly, because its column
        // goes by another name.
        own = account_setting(account, extensions::lang_web);
    } else if (account_is_conference(account)) {
        // The users row's id column is the row id of the account's own table.
        own = conferences::rows.get(users::rows.get(account, users::id).to_int(), conferences::language);
    }
    // Other account types arrive here with own still empty and so share the tenant's answer. The
    // tenant is looked up only in that case, which matters because account_domain_id may store a
    // value.
    return own.empty() ? domain_web_language(account_domain_id(account)) : own;
}

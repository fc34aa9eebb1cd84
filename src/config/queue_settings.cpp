/*
 * Reads and writes call queue settings by column, choosing between the queue's own acds row and
 * its users row by which table declares the column. A read can fall back from the queue to its
 * tenant and then to the system setting. Writes to users columns meet in one function, which
 * merges action URL settings with what is stored, so a form that was shown a masked password can
 * be sent back without losing the real one. Masking and merging depend on the same mask text.
 */
#include "config/queue_settings.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/json.h"

const str password_mask("********");

namespace {

const str acds_type("acds");
const str pass_member("pass");
const str url_member("url");

const char* const action_url_columns[] = {
    "acturl_call",      "acturl_wakeupcall",  "acturl_clearwakeup", "acturl_missedwakeup",
    "acturl_dnd",       "acturl_cleardnd",    "acturl_roomcleaned", "acturl_emergency",
    "acturl_newcall",   "acturl_connect",     "acturl_mailbox",
};

// What a number outside a slot set names: no table declares the empty name.
constexpr column no_column{"", 0, -1};

bool is_object(const json_value& v) { return v.type() == 5; }

bool is_queue(int account) { return account > 0 && users::rows.get(account, users::type) == acds_type; }

// The queue's row in acds; 0 when the users row names none.
int queue_row(int account) {
    // The users row's id cell links a queue to its acds row. Zero and negative numbers both become
    // 0, which the write path tests before touching acds.
    int row = users::rows.get(account, users::id).to_int();
    return row > 0 ? row : 0;
}

// Host (and port) of a URL, lower-cased, without scheme, user part, path,
// query or fragment: the party that receives the password.
str url_host(const str& url) {
    // Without "://" the host is taken to start at the first character. An authority of
    // "u@PBX:8080" comes out as "pbx:8080", so a changed port counts as a different host in
    // acturl_settings_merge.
    int start = url.find(str("://"));
    start = start < 0 ? 0 : start + 3;
    int end = start;
    while (end < url.length()) {
        int c = url.at(end);
        if (c == '/' || c == '?' || c == '#') break;
        end++;
    }
    str authority = url.substr(start, end - start);
    // The last '@' ends the user part, so a user part that itself contains '@' is still dropped
    // whole.
    int at = authority.rfind('@');
    if (at >= 0) authority = authority.substr(at + 1);
    return authority.trim(str(" \t")).to_lower();
}

}  // namespace

str acd_setting(int account, column setting) {
    if (!is_queue(account)) return str();
    if (acds::rows.column_index(setting) >= 0) return acds::rows.get(queue_row(account), setting);
    if (users::rows.column_index(setting) >= 0) return users::rows.get(account, setting);
    return str();
}

str acd_setting_with_fallback(int tenant, int account, column setting, column tenant_column, int system_setting) {
    // Empty means "not set" at each step, so a queue cannot override its tenant with an empty
    // value, while "0" does count as set. An account that is not a queue reads empty here and gets
    // the tenant's or system's value.
    str value = acd_setting(account, setting);
    if (!value.empty()) return value;
    if (tenant > 0) value = domains::rows.get(tenant, tenant_column);
    if (!value.empty()) return value;
    return setting_value(system_setting);
}

void acd_set_setting(int account, column setting, const str& value) {
    if (!is_queue(account)) return;
    if (acds::rows.column_index(setting) >= 0) {
        int row = queue_row(account);
        if (row > 0 && acds::rows.exists(row)) acds::rows.set(row, setting, value, true, false);
        // Returns even when the acds row is missing, so an acds column never ends up in the users
        // table.
        return;
    }
    if (users::rows.column_index(setting) >= 0) account_users_column_set(account, str(setting.text, setting.length), value);
}

column acd_slot_setting(acd_slot_column kind, int n) {
    static const column escalation[][5] = {
        {acds::pool1, acds::pool2, acds::pool3, acds::pool4, acds::pool5},
        {acds::cond1, acds::cond2, acds::cond3, acds::cond4, acds::cond5},
        {acds::parm1, acds::parm2, acds::parm3, acds::parm4, acds::parm5},
        {acds::color1, acds::color2, acds::color3, acds::color4, acds::color5},
    };
    static const column prompts[][10] = {
        {acds::wavfile0, acds::wavfile1, acds::wavfile2, acds::wavfile3, acds::wavfile4, acds::wavfile5,
         acds::wavfile6, acds::wavfile7, acds::wavfile8, acds::wavfile9},
        {acds::flag0, acds::flag1, acds::flag2, acds::flag3, acds::flag4, acds::flag5, acds::flag6, acds::flag7,
         acds::flag8, acds::flag9},
        {acds::act0, acds::act1, acds::act2, acds::act3, acds::act4, acds::act5, acds::act6, acds::act7, acds::act8,
         acds::act9},
        {acds::key0, acds::key1, acds::key2, acds::key3, acds::key4, acds::key5, acds::key6, acds::key7, acds::key8,
         acds::key9},
    };
    // The enum order must match the table rows: the first four kinds index escalation with slots
    // from 1, the rest index prompts with slots from 0. For example, act is 6 and slot 3 gives
    // prompts[2][3], while pool slot 5 gives escalation[0][4].
    int k = int(kind);
    if (k < 4) return n >= 1 && n <= 5 ? escalation[k][n - 1] : no_column;
    return n >= 0 && n <= 9 ? prompts[k - 4][n] : no_column;
}

bool users_column_is_action_url(const str& column) {
    for (const char* name : action_url_columns)
        if (column == name) return true;
    return false;
}

void account_users_column_set(int account, const str& column, const str& value) {
    str stored_value = value;
    // The stored cell has to be read before the write below replaces it, as it holds the only
    // password the merge can carry over.
    if (users_column_is_action_url(column)) stored_value = acturl_settings_merge(users::rows.get(account, column_named(users::rows, column)), value);
    users::rows.set(account, column_named(users::rows, column), stored_value, true, false);
}

str acturl_settings_merge(const str& stored, const str& value) {
    json_value fresh = json_value::from_text(value);
    // Text that does not parse to a JSON object is stored exactly as given.
    if (!is_object(fresh)) return value;
    bool masked = fresh.has_string(pass_member) && fresh.get_string(pass_member) == password_mask;
    // A password that was really typed wins, whatever the host.
    if (fresh.has_string(pass_member) && !masked) return value;
    json_value old = json_value::from_text(stored);
    // Reached only when the new value has the mask or no string "pass". With "s1" stored, either
    // case keeps "s1" if the hosts match.
    if (is_object(old) && old.has_string(pass_member) &&
        url_host(old.get_string(url_member)) == url_host(fresh.get_string(url_member))) {
        fresh.set_string(pass_member, old.get_string(pass_member));
        return json_value::to_text(fresh);
    }
    if (!masked) return value;
    // The mask came back but nothing may be carried over: store no password
    // rather than the mask itself.
    fresh.object_members_mutable().erase(pass_member);
    return json_value::to_text(fresh);
}

str json_mask_password(const str& value) {
    json_value v = json_value::from_text(value);
    if (!is_object(v) || !v.has_string(pass_member)) return value;
    v.set_string(pass_member, password_mask);
    return json_value::to_text(v);
}

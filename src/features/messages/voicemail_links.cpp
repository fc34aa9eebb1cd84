/*
 * Builds signed download links for voicemail audio and the variables passed to a tenant's
 * voicemail action URL. The link functions share one signing scheme: voicemail_message_link picks
 * an expiry and voicemail_message_link_at signs it with the account's app_pass, creating that
 * secret on first use. The action URL path is separate: voicemail_send_action_url collects the
 * details of message and owner into a map and hands it on with the URL.
 */
#include "features/messages/voicemail_links.h"
#include "calls/web_links.h"
#include "clients/action_url.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/cells.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/columns/users.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/random.h"
#include <vector>

namespace {

const char* const app_pass_alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Reading may write: an empty setting is filled with a random pass and stored, so later links of
// the account are signed with the same value. Changing the stored pass changes the signature of
// every link computed afterwards.
str account_app_pass(int account) {
    str pass = account_setting(account, extensions::app_pass);
    if (pass.empty()) {
        pass = random_string_from_alphabet(16, str(app_pass_alphabet));
        account_set_setting(account, extensions::app_pass, pass);
    }
    return pass;
}

}  // namespace

str voicemail_message_link_at(int tenant, int account, int message, const str& expiry) {
    str address = account_address(account);
    // The signature covers address, pass, message id and expiry, joined by colons in this order.
    // Any change of order or separator gives other signatures for the same link.
    str signed_text = format_text("%s:%s:%d:%s", {format_arg_str(address), format_arg_str(account_app_pass(account)),
                                                  format_arg_int(message), format_arg_str(expiry)});
    str signature = hex_encode(sha256_digest(signed_text), false);
    // The address is URL-encoded only in the path; the signature was made over the plain one. The
    // expiry stands in the path exactly as it was signed, while the pass itself does not appear.
    return format_text("%s/rest/user/%s/message/%d/%s/%s.wav",
                       {format_arg_str(web_base_url(tenant)), format_arg_str(url_encode(address)),
                        format_arg_int(message), format_arg_str(expiry), format_arg_str(signature)});
}

str voicemail_message_link(int tenant, int account, int message) {
    usec_time expiry = usec_time::now();
    // The expiry is turned into text once, and that one string serves both the signature and the
    // path.
    expiry.add_seconds(1800);
    return voicemail_message_link_at(tenant, account, message, expiry.to_text());
}

std::map<str, str> voicemail_action_variables(int tenant, int message, const str& text) {
    std::map<str, str> v;
    // The owner comes from the message row, not from the caller; the tenant argument only supplies
    // the domain name.
    int owner = messages::rows.get(message, messages::user).to_int();
    v[str("domain")] = domain_name(tenant);
    v[str("extension")] = account_name(owner);
    v[str("display")] = account_display_name(owner);
    v[str("title")] = account_setting(owner, extensions::position);
    for (const column& c : {users::department, users::building, users::room}) v[str(c.text)] = users::rows.get(owner, c);
    // Here the column names serve as the variable names, so renaming a column also renames the
    // variable that action URLs refer to.
    for (column c : {messages::from, messages::to, messages::start, messages::duration, messages::filename, messages::mp3,
                     messages::new_, messages::type, messages::comment, messages::callid, messages::meta})
        v[str(c.text, c.length)] = messages::rows.get(message, c);
    v[str("attribute")] = messages::rows.get(message, messages::urgent);
    std::vector<str> numbers;
    // Only an explicit "false" leaves a number out; an empty out cell counts as enabled. Two
    // numbers 101 and 102 give the cell value "101 102", and no numbers give an empty value.
    for (int row : cells::rows.find_all(cells::user, str(owner)))
        if (cells::rows.get(row, cells::out) != "false") numbers.push_back(cells::rows.get(row, cells::number));
    str cell;
    for (const str& n : numbers) {
        if (!cell.empty()) cell += str(" ");
        cell += n;
    }
    v[str("cell")] = cell;
    v[str("email_vmail")] = account_setting(owner, extensions::email_vmail);
    v[str("email_address")] = account_setting(owner, extensions::email_address);
    v[str("parm1")] = users::rows.get(owner, users::param1);
    v[str("parm2")] = users::rows.get(owner, users::param2);
    v[str("parm3")] = users::rows.get(owner, users::param3);
    v[str("text")] = text;
    return v;
}

void voicemail_send_action_url(int tenant, int message, const str& text, const str& action_url) {
    // Checked first, so that no table is read for a tenant without an action URL.
    if (action_url.empty()) return;
    send_action_url(tenant, action_url, voicemail_action_variables(tenant, message, text));
}

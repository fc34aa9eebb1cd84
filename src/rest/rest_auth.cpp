#include "rest/rest_auth.h"
#include "rest/rest_routes.h"
#include "config/account_create.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/extensions.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "features/queues/queue_agents.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "net/access_list.h"
#include "net/connection_accept.h"
#include "net/blocking.h"
#include "net/ip_port.h"
#include "util/address.h"
#include "util/encoding.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/request_preamble.h"
#include "web/web_session.h"

namespace {

const str blanks(" \t\r\n");

bool is_loopback(const str& adr) {
    if (adr.length() == 4) return adr.at(0) == 127;
    if (adr.length() == 16) {
        for (int i = 0; i < 15; i++)
            if (adr.at(i) != 0) return false;
        return adr.at(15) == 1;
    }
    return false;
}

bool basic_credentials_of(const str& value, str& user, str& password);

struct basic_view {
    bool present = false;
    str user;
    str password;
    str digest;   // MD5 hex of the password, empty for an empty password
};

basic_view basic_of(http_request& c, const str& authorization) {
    basic_view b;
    b.present = basic_credentials_of(authorization, b.user, b.password);
    // A blocked address's credentials are all wrong, the right ones too: the
    // answer must not tell a guesser which it found.
    if (b.present && sign_in_blocked(c.tcp.socket.remote_adr())) b.password.clear();
    if (!b.password.empty()) b.digest = md5_hex(b.password);
    return b;
}

bool root_matches(http_request& c, const basic_view& b) {
    str pass = setting_value(setting_pw_pass);
    return !b.user.empty() && b.user == setting_value(setting_pw_user) && !pass.empty() &&
           constant_time_equal(b.digest, pass) && client_adr_allowed(c, setting_value(setting_pw_adr)) &&
           setting_value(setting_pw_api) == "true";
}

// The admins row of the name and tenant ("" for system administrators) whose
// password is the given one, 0 when none.
int admin_row_matching(const str& name, const str& tenant, const str& password, const str& type) {
    if (password.empty()) return 0;
    for (int row : admins::rows.find_all(admins::name, name, admins::domain, tenant)) {
        if (!type.empty() && admins::rows.get(row, admins::type) != type) continue;
        if (constant_time_equal(admins::rows.get(row, admins::password), password)) return row;
    }
    return 0;
}

bool admin_row_passes(http_request& c, int row, bool (*no_factor)(int)) {
    return row > 0 && no_factor(row) && client_adr_allowed(c, admins::rows.get(row, admins::adr)) &&
           admins::rows.get(row, admins::api) == "true";
}

bool no_factor_of(const str& type, const str& user) {
    // Nearly always no token row of the kind exists: one probe answers then,
    // before a probe per factor.
    if ((user.empty() ? apptokens::rows.find(apptokens::type, type) : apptokens::rows.find(apptokens::type, type, apptokens::user, user)) == 0)
        return true;
    for (const char* factor : {"sms", "email", "totp"}) {
        bool found = user.empty() ? apptokens::rows.find(apptokens::type, type, apptokens::factor, str(factor)) > 0
                                  : apptokens::rows.find(apptokens::type, type, apptokens::user, user, apptokens::factor, str(factor)) > 0;
        if (found) return false;
    }
    return true;
}

// An extension's own web password, named "201@office.test" or, on its
// tenant's host, "201": REST takes no user's Basic credentials, but they are
// right ones, and counting them would block the user's address (and with it
// the administrators signed in from there) for using the interface.
bool user_credentials_valid(http_request& c, const basic_view& b) {
    if (b.user.empty() || b.password.empty()) return false;
    int at = b.user.find('@');
    str name = at < 0 ? b.user : b.user.left(at);
    str host = at < 0 ? c.header("Host") : b.user.substr(at + 1);
    if (at < 0) {
        int colon = host.find(':');
        if (colon >= 0 && !host.starts_with("[")) host = host.left(colon);
    }
    int tenant = domain_find_by_name(host.to_lower());
    int account = tenant > 0 ? account_find_by_alias(tenant, name) : 0;
    if (account <= 0 || !account_is_extension(account)) return false;
    str pass = account_setting(account, extensions::web_pass);
    return !pass.empty() && constant_time_equal(pass, b.password);
}

// Basic credentials that belong to nobody: valid credentials that merely
// lack the rights are no guess.
bool credentials_unknown(http_request& c, const basic_view& b) {
    str pass = setting_value(setting_pw_pass);
    if (!b.user.empty() && b.user == setting_value(setting_pw_user) && !pass.empty() && constant_time_equal(b.digest, pass))
        return false;
    if (!b.password.empty())
        for (int row : admins::rows.find_all(admins::name, b.user))
            if (constant_time_equal(admins::rows.get(row, admins::password), b.password)) return false;
    return !user_credentials_valid(c, b);
}

// One failed sign-in for the request, however many of its checks refuse it.
void count_once_per_request(http_request& c) {
    static int last_id = 0;
    static uint32_t last_replies = 0;
    static str last_head;
    if (c.id == last_id && c.replies == last_replies && c.head == last_head) return;
    last_id = c.id;
    last_replies = c.replies;
    last_head = c.head;
    rest_count_failed_attempt(c);
}

void count_unknown_credentials(http_request& c, const basic_view& b) {
    if (credentials_unknown(c, b)) count_once_per_request(c);
}

}  // namespace

bool basic_credentials(const str& head, str& user, str& password) {
    return basic_credentials_of(head.header_value(str("Authorization"), ':', blanks), user, password);
}

namespace {

bool basic_credentials_of(const str& value, str& user, str& password) {
    if (value.empty()) return false;
    str second = value.word(1, str(" "));
    int end = 0;
    while (end < second.length() && second.at(end) != '\r' && second.at(end) != '\n') end++;
    str decoded = base64_decode(second.left(end));
    int i = 0;
    while (i < decoded.length() && decoded.at(i) == ':') i++;
    int start = i;
    while (i < decoded.length() && decoded.at(i) != ':') i++;
    user = decoded.substr(start, i - start);
    while (i < decoded.length() && decoded.at(i) == ':') i++;
    password = decoded.substr(i);
    return true;
}

}  // namespace

bool address_list_allows(const str& list, const str& raw_address) {
    if (list.trim(blanks).empty() || is_loopback(raw_address)) return true;
    return ip_matches_net_list(raw_address, list);
}

bool client_adr_allowed(http_request& c, const str& list) { return address_list_allows(list, c.tcp.socket.remote_adr().adr); }

bool note_authorised(http_request& c) {
    connection_note_authorised(c.tcp);
    return true;
}

bool no_second_factor_root() { return no_factor_of(str("root"), str()); }
bool no_second_factor_admin(int row) { return no_factor_of(str("admin"), str(row)); }
bool no_second_factor_domain(int row) { return no_factor_of(str("domain"), str(row)); }

bool rest_check_group_permission(const rest_call& call, int user, int group) {
    if (!call.user(user)) return false;
    int tenant = account_domain_id(user);
    return account_domain_id(group) == tenant && group_permission_for(tenant, user, group, str("acd"));
}

bool rest_check_group_member(const rest_call& call, int user, int group, group_pools pools) {
    if (!call.user(user)) return false;
    int tenant = account_domain_id(user);
    if (account_domain_id(group) != tenant) return false;
    if (acd_parse_agent_list(tenant, group, acd_setting(group, acds::all_agents), false).contains(user)) return true;
    if (pools == group_pools::included)
        for (int n = 1; n <= 5; n++)
            if (acd_parse_agent_list(tenant, group, acd_setting(group, acd_slot_setting(acd_slot_column::pool, n)), false)
                    .contains(user))
                return true;
    return group_permission_for(tenant, user, group, str("acd"));
}

int rest_member_queue(const rest_call& call, int user, const str& name) {
    int queue = name.empty() ? 0 : account_find_by_alias(account_domain_id(user), name);
    if (queue <= 0 || !account_is_acd(queue)) return 0;
    return rest_check_group_member(call, user, queue, group_pools::included) ? queue : 0;
}

void rest_count_failed_attempt(http_request& c) {
    ip_port remote = c.tcp.socket.remote_adr();
    // Only the sign-in block counts it: a block answers the right password as
    // it answers a wrong one, while a black-listed address would have its
    // connections closed unanswered, those of its signed-in sessions too.
    sign_in_failure(remote, "HTTP");
}

namespace {

struct basic_tenant_answer {
    int tenant = 0;
    bool ambiguous = false;
};

basic_tenant_answer basic_tenant_of(http_request& c) {
    basic_tenant_answer a;
    basic_view b = basic_of(c, c.header("Authorization"));
    if (!b.present || b.password.empty()) return a;
    int found = 0;
    bool several = false;
    for (int row : admins::rows.find_all(admins::name, b.user)) {
        int tenant = admins::rows.get(row, admins::domain).to_int();
        if (tenant <= 0 || !constant_time_equal(admins::rows.get(row, admins::password), b.password)) continue;
        if (!admin_row_passes(c, row, no_second_factor_domain)) continue;
        if (found && found != tenant) several = true;
        if (!found) found = tenant;
    }
    if (!several) {
        a.tenant = found;
        return a;
    }
    // One name and password for the administrators of several tenants: the
    // host the request was sent to tells which is meant, or none is.
    str host = c.header("Host");
    int colon = host.find(':');
    if (colon >= 0 && !host.starts_with("[")) host = host.left(colon);
    int by_host = domain_find_by_name_exact(host.to_lower());
    if (by_host > 0 && admin_row_passes(c, admin_row_matching(b.user, str(by_host), b.password, str()), no_second_factor_domain))
        a.tenant = by_host;
    else
        a.ambiguous = true;
    return a;
}

}  // namespace

int rest_basic_tenant(http_request& c) { return basic_tenant_of(c).tenant; }

bool rest_basic_tenant_ambiguous(http_request& c) { return basic_tenant_of(c).ambiguous; }

str rest_basic_login_name(http_request& c) {
    basic_view b = basic_of(c, c.header("Authorization"));
    if (!b.present || b.user.empty()) return str();
    if (root_matches(c, b)) return b.user;
    if (b.password.empty()) return str();
    int tenant_row = 0;
    for (int row : admins::rows.find_all(admins::name, b.user)) {
        if (!constant_time_equal(admins::rows.get(row, admins::password), b.password)) continue;
        if (admins::rows.get(row, admins::domain).empty()) return b.user;
        if (!tenant_row) tenant_row = row;
    }
    if (!tenant_row) return str();
    int tenant = rest_basic_tenant(c);
    if (tenant <= 0) tenant = admins::rows.get(tenant_row, admins::domain).to_int();
    return format_text("[%s@%s]", {format_arg_str(b.user), format_arg_str(domain_name(tenant))});
}

namespace {

rest_level basic_level(http_request& c, const basic_view& b, int tenant) {
    rest_level l;
    l.resolved = true;
    l.basic = true;
    l.basic_root = root_matches(c, b);
    l.basic_root_no_factor = l.basic_root && no_second_factor_root();
    if (!b.password.empty())
        for (int row : admins::rows.find_all(admins::name, b.user, admins::domain, str()))
            if (constant_time_equal(admins::rows.get(row, admins::password), b.password))
                l.basic_system_admins.push_back(
                    {admins::rows.get(row, admins::type), admin_row_passes(c, row, no_second_factor_admin)});
    l.basic_tenant_admin = tenant > 0 && admin_row_passes(c, admin_row_matching(b.user, str(tenant), b.password, str()),
                                                          no_second_factor_domain);
    return l;
}

}  // namespace

rest_level rest_level_of(http_request& c, int tenant) {
    basic_view b = basic_of(c, c.header("Authorization"));
    if (b.present) return basic_level(c, b, tenant);
    rest_level l;
    l.resolved = true;
    web_session& s = c.get_session();
    l.session_level = s.level;
    l.session_tenant = s.may_access_tenant(tenant);
    l.session_account = c.tcp.account_id;
    l.session_admin_row = s.level == session_level_admin && admins::rows.exists(s.id);
    if (l.session_admin_row) l.session_admin_type = admins::rows.get(s.id, admins::type);
    return l;
}

namespace {

// The level of the record, found at its first question.
const rest_level& level_of(const rest_call& r) {
    if (!r.level.resolved) r.level = rest_level_of(r.connection, r.tenant);
    return r.level;
}

// The first system administrator row of the type (any when empty) passes.
bool system_row_passes(const rest_level& l, const str& type) {
    for (const rest_level::admin_match& m : l.basic_system_admins)
        if (type.empty() || m.type == type) return m.passes;
    return false;
}

// A refusal of Basic credentials that belong to nobody counts as one failed
// sign-in of the request.
bool level_answer(http_request& c, const rest_level& l, bool granted) {
    if (granted) return note_authorised(c);
    if (l.basic) count_unknown_credentials(c, basic_of(c, c.header("Authorization")));
    return false;
}

// Root: by Basic credentials only without a second factor.
bool grants_root(const rest_level& l) { return l.basic ? l.basic_root_no_factor : l.session_level == session_level_root; }

bool grants_system_admin(const rest_level& l, const str& type) {
    if (l.basic) return l.basic_root || system_row_passes(l, type);
    return is_system_admin_level(l.session_level) &&
           (type.empty() || (l.session_admin_row && l.session_admin_type == type));
}

bool grants_tenant_admin(const rest_level& l) {
    if (l.basic) return l.basic_root || system_row_passes(l, str()) || l.basic_tenant_admin;
    return l.session_tenant;
}

// The level is toward the account's tenant. Basic credentials are an
// administrator's or nobody's: REST takes no user's.
bool grants_user(const rest_level& l, int tenant, int account) {
    if (l.basic || l.session_tenant) return grants_tenant_admin(l);
    if (l.session_level != session_level_user) return false;
    int own = l.session_account;
    if (own == account) return true;
    if (own <= 0 || account_domain_id(own) != tenant) return false;
    if (account_is_acd(account) || account_is_hunt_group(account))
        return group_permission_for(tenant, own, account, str("acd"));
    if (account_is_extension(account)) return false;
    return group_permission_for(tenant, own, account, str("blf"));
}

}  // namespace

bool rest_head_system_admin(http_request& c, const str& head) {
    basic_view b = basic_of(c, c.headers.value(head, "Authorization"));
    if (b.present) return grants_system_admin(basic_level(c, b, 0), str());
    // The request's session is its cookie's, as its dispatch will set it.
    web_session* s = web_session_find(session_key_of_cookie(c.headers.value(head, "Cookie")));
    return s && web_session_backed(*s) && is_system_admin_level(s->level);
}

bool rest_call::root() const { return level_answer(connection, level_of(*this), grants_root(level_of(*this))); }

bool rest_call::root_with_password() const { return !setting_value(setting_pw_pass).empty() && root(); }

bool rest_call::system_admin(const str& type) const {
    return level_answer(connection, level_of(*this), grants_system_admin(level_of(*this), type));
}

bool rest_call::tenant_admin() const {
    return level_answer(connection, level_of(*this), grants_tenant_admin(level_of(*this)));
}

bool rest_call::user(int account) const {
    if (account <= 0) return false;
    int toward = account_domain_id(account);
    if (toward == tenant) {
        const rest_level& l = level_of(*this);
        return level_answer(connection, l, grants_user(l, toward, account));
    }
    rest_level l = rest_level_of(connection, toward);
    return level_answer(connection, l, grants_user(l, toward, account));
}

// The connection's own questions, for a tenant other than a request's or
// outside a REST request: the same rules over a level found for the question.
bool rest_check_root(http_request& c, bool need_password) {
    if (need_password && setting_value(setting_pw_pass).empty()) return false;
    rest_level l = rest_level_of(c, 0);
    return level_answer(c, l, grants_root(l));
}

bool rest_check_system_admin(http_request& c, const str& type) {
    rest_level l = rest_level_of(c, 0);
    return level_answer(c, l, grants_system_admin(l, type));
}

bool rest_check_tenant_admin(http_request& c, int tenant) {
    rest_level l = rest_level_of(c, tenant);
    return level_answer(c, l, grants_tenant_admin(l));
}

bool rest_check_user(http_request& c, int account) {
    if (account <= 0) return false;
    int tenant = account_domain_id(account);
    rest_level l = rest_level_of(c, tenant);
    return level_answer(c, l, grants_user(l, tenant, account));
}

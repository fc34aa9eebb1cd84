#include "integrations/ldap/ldap_server.h"
#include "config/accounts.h"
#include "config/account_settings.h"
#include "config/catalogue.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/lookup.h"
#include "config/strong_login.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/tls.h"
#include "integrations/ldap/ldap_search.h"
#include "net/ber_writer.h"
#include "net/blocking.h"
#include "net/ip_port.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/str_builder.h"
#include "net/connection_accept.h"
#include "net/connection_protocols.h"
#include "net/tcp_connection.h"
#include "net/tcp_ports.h"
#include "sip/sip_stream.h"
#include <cstdint>

namespace {

// The most input an LDAP connection holds before its bind: a client that has
// not bound sends a bind (a name and a password) or StartTLS, a few hundred
// bytes; a phone's search with its filter is as small. 64 KiB is a hundred
// times that; a message announced larger is never completed.
constexpr int ldap_stranger_input_most = 65536;

const str start_tls_oid("1.3.6.1.4.1.1466.20037");
const str dect_name("dect"), dect_prefix("dect_");

constexpr unsigned char tag_message = 0x30, tag_integer = 0x02, tag_octets = 0x04, tag_enumerated = 0x0a;
constexpr unsigned char tag_bind_response = 0x61, tag_extended_response = 0x78;
constexpr int op_bind = 0, op_unbind = 2, op_search = 3, op_abandon = 16, op_extended = 23;
// RFC 4511's result codes of a refused bind, as clients name them:
// authMethodNotSupported for SASL (only simple binds are served),
// inappropriateAuthentication for an anonymous bind (name and password
// empty; searches need a bind), invalidCredentials for a password that opens
// nothing (also for an unknown name, which is not told apart, and during a
// sign-in block), unwillingToPerform for a name without a password (RFC
// 4513's unauthenticated bind).
constexpr int result_success = 0, result_operations_error = 1, result_auth_method_not_supported = 7;
constexpr int result_inappropriate_authentication = 48, result_invalid_credentials = 49;
constexpr int result_unwilling_to_perform = 53;
constexpr unsigned char tag_sasl = 0xa3;

str ldap_octets(const str& value) { return ber_element(tag_octets, value); }

// The DECT delegation: one shared extension whose alias is "dect" binds for
// the extension named after "dect_". On a match the names and password are
// those of that extension; else they stay as they were.
void dect_delegation(const str& extension, str& tenant_text, str& user_text, str& password) {
    str given = password;
    for (int row : user_alias::rows.find_all(user_alias::name, dect_name)) {
        int shared = user_alias::rows.get(row, user_alias::user).to_int();
        if (!account_is_extension(shared) || !ldap_check_password(shared, given)) continue;
        int tenant = user_alias::rows.get(row, user_alias::domain).to_int();
        int target = account_find_by_alias(tenant, extension);
        if (!account_is_extension(target)) continue;
        tenant_text = domain_name(tenant);
        user_text = account_name(target);
        password = account_setting(target, extensions::ldap_pass);
        if (ldap_log_wanted(7, 0))
            ldap_log(7, 0, format_text("Using user \"dect\" to authenticate \"%s\"", {format_arg_str(user_text)}),
                     str());
        break;
    }
    for (int row : user_alias::rows.find_all(user_alias::name, extension)) {
        if (!user_alias::rows.get(row, user_alias::name).equals(extension)) continue;
        int account = user_alias::rows.get(row, user_alias::user).to_int();
        if (!account_is_extension(account) || !ldap_check_password(account, password)) continue;
        tenant_text = domain_name(user_alias::rows.get(row, user_alias::domain).to_int());
        user_text = extension;
        break;
    }
}

// The first extension of the tenant, in row order of extensions, whose LDAP
// password is the given one: a phone may bind with its tenant and that alone.
int extension_by_ldap_password(int tenant, const str& password) {
    int best_row = 0, best_account = 0;
    for (int account : accounts_find_active(users_domain, str(tenant), users_type, extensions_table_name)) {
        int row = users::rows.get(account, users::id).to_int();
        if (row <= 0 || (best_row != 0 && row >= best_row)) continue;
        if (!extensions::rows.get(row, extensions::ldap_pass).equals(password)) continue;
        best_row = row;
        best_account = account;
    }
    return best_account;
}

void send_bind_response(tcp_connection& c, const str& message_id, int code) {
    c.send(ldap_message(message_id, tag_bind_response, ldap_result(code, str())));
}

}  // namespace

bool ber_read_element(str& buffer, unsigned char& tag, str& value) {
    int available = buffer.length();
    if (available < 2) return false;
    int first = buffer.at(1);
    int header = 2;
    uint64_t length = uint64_t(first);
    if (first & 0x80) {
        int n = first & 7;
        header = 2 + n;
        if (available < header) return false;
        length = 0;
        for (int i = 0; i < n; i++) length = (length << 8) | uint64_t(buffer.at(2 + i));
    }
    if (length > uint64_t(available - header)) return false;
    tag = (unsigned char)buffer.at(0);
    value = buffer.substr(header, int(length));
    buffer = buffer.substr(header + int(length));
    return true;
}

str ldap_result(int code, const str& diagnostic) {
    str value = ber_element(tag_enumerated, str(char(code)));
    value += ldap_octets(str());
    value += ldap_octets(diagnostic);
    return value;
}

str ldap_message(const str& message_id, unsigned char operation_tag, const str& operation_value) {
    return ber_element(tag_message, ber_element(tag_integer, message_id) + ber_element(operation_tag, operation_value));
}

bool ldap_log_wanted(int level, int tenant) {
    return log_enabled(log_ldap, level) || (tenant > 0 && log_enabled_for_domain(log_ldap, level, tenant));
}

void ldap_log(int level, int tenant, const str& text, const str& detail) {
    if (log_enabled(log_ldap, level)) log_message(log_ldap, level, tenant, text, detail);
    if (tenant > 0 && log_enabled_for_domain(log_ldap, level, tenant))
        log_message_for_domain(log_ldap, level, tenant, text, detail);
}

void ldap_log_limited(const log_limit_site& site, const tcp_connection& c, int level, const str& text) {
    int sinks = (log_enabled(log_ldap, level) ? log_limit_system : 0) |
                (c.domain_id > 0 && log_enabled_for_domain(log_ldap, level, c.domain_id) ? log_limit_tenant : 0);
    if (sinks) log_limited_message(site, tcp_connection_peer(c), sinks, log_ldap, level, c.domain_id, text);
}

void ldap_process_input(tcp_connection& c) {
    unsigned char tag = 0;
    str value;
    while (!c.close_when_done && ber_read_element(c.input, tag, value)) {
        if (tag != tag_message) {
            if (ldap_log_wanted(6, c.domain_id))
                ldap_log(6, c.domain_id, format_text("Could not process LDAP request type %d", {format_arg_int(tag)}),
                         hex_encode(value, false));
            continue;
        }
        unsigned char id_tag = 0, op_tag = 0;
        str message_id, operation;
        if (!ber_read_element(value, id_tag, message_id) || !ber_read_element(value, op_tag, operation)) continue;
        int op = op_tag & 31;
        if (ldap_log_wanted(9, c.domain_id))
            ldap_log(9, c.domain_id,
                     format_text("Processing LDAP request type %d (%d bytes)",
                                 {format_arg_int(op), format_arg_int(operation.length())}),
                     str());
        switch (op) {
        case op_bind: ldap_bind(c, message_id, operation); break;
        case op_unbind: ldap_unbind(c, message_id); break;
        case op_search: ldap_search(c, message_id, operation); break;
        case op_abandon: ldap_abandon(c, message_id); break;
        case op_extended: ldap_extended(c, message_id, operation); break;
        default: break;
        }
    }
}

void ldap_bind(tcp_connection& c, const str& message_id, const str& request) {
    str rest = request;
    unsigned char tag = 0;
    str version, bind_name, password;
    ber_read_element(rest, tag, version);
    ber_read_element(rest, tag, bind_name);
    unsigned char authentication = 0;
    ber_read_element(rest, authentication, password);
    bool anonymous = bind_name.empty() && password.empty();
    bool unauthenticated = !bind_name.empty() && password.empty();
    // Only simple binds are served: a SASL bind's credentials are never
    // compared with a password (its bytes would be taken for one), and so it
    // tests no guess either.
    bool sasl = authentication == tag_sasl;

    str tenant_name = param_list_get(bind_name, str("dc"), ',');
    str user_name = param_list_get(bind_name, str("cn"), ',');
    if (tenant_name.empty() || user_name.empty()) {
        str uid = param_list_get(bind_name, str("uid"), ',');
        if (!uid.empty() && uid.starts_with(dect_prefix)) {
            dect_delegation(uid.substr(dect_prefix.length()), tenant_name, user_name, password);
        } else {
            tenant_name = bind_name.field(0, '\\');
            user_name = bind_name.field(1, '\\');
        }
    }
    if (ldap_log_wanted(9, c.domain_id)) {
        str text = user_name.empty() ? format_text("Try to bind to %s", {format_arg_str(log_quote(tenant_name))})
                                     : format_text("Try to bind to %s@%s", {format_arg_str(log_quote(user_name)),
                                                                            format_arg_str(log_quote(tenant_name))});
        ldap_log(9, c.domain_id, text, str());
    }
    int tenant = domain_find_by_name(tenant_name);
    int account = account_find_by_alias(tenant, user_name);
    if (account == 0 && tenant != 0 && !password.empty() && !sasl) account = extension_by_ldap_password(tenant, password);

    ip_port remote = c.socket.remote_adr();
    // A block after repeated guesses refuses the right password too, as on
    // every other way in.
    bool accepted = !sasl && account_is_extension(account) &&
                    !account_setting(account, extensions::euse).equals(euse_resident) &&
                    ldap_check_password(account, password) && !sign_in_blocked(remote);
    if (accepted) {
        c.account_id = account;
        c.domain_id = account_domain_id(account);
        if (ldap_log_wanted(6, c.domain_id))
            ldap_log(6, c.domain_id, format_text("Successfully bind to user %s", {format_arg_str(log_quote(bind_name))}),
                     str());
        connection_note_authorised(c);
        send_bind_response(c, message_id, result_success);
        return;
    }
    // One bind can test a guess against every extension of a tenant at once
    // (the tenant name with any LDAP password): each refusal counts as a
    // failed sign-in of the address. An anonymous bind, which phones send
    // before their searches, guesses nothing; nor does a name without a
    // password, nor a SASL bind: they are told apart from a wrong password,
    // below the default level and beside its line's budget.
    bool guess = !password.empty() && !sasl;
    if (!guess) {
        static const log_limit_site site{};
        if (ldap_log_wanted(6, c.domain_id)) {
            const char* what = sasl        ? "SASL bind refused (simple binds only)"
                               : anonymous ? "Anonymous bind refused"
                                           : "Bind without a password refused";
            str text = bind_name.empty() ? str(what)
                                         : format_text("%s for user %s", {format_arg_cstr(what),
                                                                          format_arg_str(log_quote(bind_name))});
            ldap_log_limited(site, c, 6, text);
        }
    } else if (ldap_log_wanted(4, c.domain_id)) {
        static const log_limit_site site{};
        str text = bind_name.empty() ? str("Failed to bind to a user")
                                     : format_text("Failed to bind to user %s", {format_arg_str(log_quote(bind_name))});
        ldap_log_limited(site, c, 4, text);
    }
    if (guess) {
        sign_in_failure(remote, "LDAP");
        access_list_count_failed_credentials(int64_t(scheduler_now().v), remote, c.socket.local_adr(),
                                             access_list_id::services, str("LDAP"),
                                             domain_find_by_name_exact(tenant_name) != 0, str());
    }
    int code = sasl                       ? result_auth_method_not_supported
               : anonymous                ? result_inappropriate_authentication
               : unauthenticated          ? result_unwilling_to_perform
                                          : result_invalid_credentials;
    send_bind_response(c, message_id, code);
}

bool ldap_check_password(int account, const str& password) {
    if (password.empty()) return false;
    if (account_setting(account, extensions::ldap_pass).equals(password)) return true;
    if (account_setting(account, extensions::password).equals(password)) return true;
    if (account_setting(account, extensions::web_pass).equals(password)) return account_has_strong_login(account);
    return false;
}

void ldap_unbind(tcp_connection& c, const str&) {
    if (ldap_log_wanted(8, c.domain_id)) ldap_log(8, c.domain_id, str("Unbind request"), str());
    c.socket.discard_output();
    c.input.clear();
    c.close_when_done = 1;
}

void ldap_abandon(tcp_connection& c, const str&) {
    if (ldap_log_wanted(8, c.domain_id)) ldap_log(8, c.domain_id, str("Abandon request"), str());
}

void ldap_extended(tcp_connection& c, const str& message_id, const str& request) {
    str rest = request;
    unsigned char tag = 0;
    str name;
    ber_read_element(rest, tag, name);
    if (!name.equals(start_tls_oid)) {
        static const log_limit_site site{};
        if (ldap_log_wanted(5, c.domain_id))
            ldap_log_limited(site, c, 5,
                             format_text("Received unknown ExtendedRequest %s", {format_arg_str(log_quote(name))}));
        c.send(ldap_message(message_id, tag_extended_response,
                            ldap_result(result_operations_error, str("Not Supported"))));
        return;
    }
    if (c.tls_flag) {
        // A second TLS layer inside the first is no use to anyone.
        static const log_limit_site site{};
        if (ldap_log_wanted(5, c.domain_id)) ldap_log_limited(site, c, 5, str("StartTLS on a TLS connection"));
        c.send(ldap_message(message_id, tag_extended_response, ldap_result(result_operations_error, str())));
        return;
    }
    if (ldap_log_wanted(7, c.domain_id)) ldap_log(7, c.domain_id, str("Switch to TLS"), str());
    c.send(ldap_message(message_id, tag_extended_response, ldap_result(result_success, str("Ok"))));
    // Bytes that came with the request arrived in the clear: read after the
    // switch they would pass for protected ones.
    c.input.clear();
    c.start_tls_session();
    c.tls_session->set_session_cache(true);
    c.tls_session->set_log_domain(c.domain_id);
    c.tls_flag = 1;
}

namespace {

void ldap_connection_input(tcp_connection& c, usec_time) { ldap_process_input(c); }

}  // namespace

void ldap_protocol_register() {
    const connection_protocol ldap{
        .name = "LDAP",
        .scope = "TCP LDAP",
        .counter_tcp = "ldap",
        .counter_tls = "ldaps",
        .tls_prefix = "LDAP ",
        .deadline = message_deadline::unread_input,
        .stranger_input_most = ldap_stranger_input_most,
        .input = ldap_connection_input,
        .tls_started = choose_sip_ldap_certificate,
    };
    connection_protocol_register(connection_kind::ldap, ldap);
}

namespace {

void ldap_port_unset() {
    if (setting_value(setting_ip_ldap_port).empty()) LOG_AT(log_general, 1, 0, str("LDAP to the PBX is not available"));
}

}  // namespace

void ldap_start() {
    ldap_protocol_register();
    tcp_ports_register(connection_kind::ldap,
                       {.plain = {.setting = setting_ip_ldap_port, .name = "LDAP", .replacement = 2345},
                        .tls = {.setting = setting_ip_ldaps_port, .name = "LDAPS", .replacement = 2346}});
    tcp_ports_reconciling.subscribe(ldap_port_unset);
}

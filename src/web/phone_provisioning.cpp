#include "web/phone_provisioning.h"
#include "config/accounts.h"
#include "config/columns/macs.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/dhcp_monitor.h"
#include "net/ip_port.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "web/http_connections.h"
#include "web/http_replies.h"
#include "web/web_auth.h"
#include "web/web_text.h"

provider<bool(int, const str&, const str&, const str&, std::map<str, str>&, pnp_file_match&)> pnp_file_lookup(
    "pnp_file_lookup", provider_need::required);
provider<std::vector<int>(int, const str&, const ip_port&, int, int, const str&)> pnp_accounts_for_mac(
    "pnp_accounts_for_mac", provider_need::required);
provider<str(int, int, const std::vector<int>&, const str&, std::map<str, str>&)> pnp_generate_content(
    "pnp_generate_content", provider_need::required);
provider<std::set<str>()> pnp_secret_parameters("pnp_secret_parameters", provider_need::required);

str provisioning_request_masked(const str& text) {
    return request_text_masked(text, pnp_secret_parameters());
}

void provisioning_forget_request_facts(std::map<str, str>& variables) {
    for (const char* name : {"curr_user", "challenge", "mac", "macauth", "auth", "post-process", "content-type"})
        variables.erase(str(name));
}

namespace {

bool mac_known(const str& mac) { return !mac.empty() && mac != "000000000000"; }

str var(const std::map<str, str>& v, const char* key) {
    auto it = v.find(str(key));
    return it == v.end() ? str() : it->second;
}

void count_failed_attempt(http_request& c, const std::map<str, str>& v) {
    ip_port remote = c.tcp.socket.remote_adr();
    access_list_count_attempt(int64_t(scheduler_now().v), ip_port(remote.adr, 0), c.tcp.socket.local_adr(), 1,
                              access_list_id::services, str("PROV"), domain_find_by_name_exact(var(v, "host")) > 0,
                              c.head);
}

std::vector<int> linked_accounts(http_request& c, const str& mac, int account, int vouching_tenant,
                                 const str& user_agent) {
    return pnp_accounts_for_mac(c.tcp.domain_id, mac, c.tcp.socket.remote_adr(), account, vouching_tenant, user_agent);
}

void challenge(http_request& c, const std::map<str, str>& v, bool digest) {
    c.send_auth_challenge(setting_value(setting_app_product), get_dos_score(var(v, "host")), digest);
}

}  // namespace

void http_request::provision(const str& file, const str& request, std::map<str, str>& v) {
    ip_port remote = tcp.socket.remote_adr();
    str client = ip_adr_to_text(remote.adr, true);
    // 1
    if (log_enabled(log_prov, 8) || (tcp.domain_id > 0 && log_enabled_for_domain(log_prov, 8, tcp.domain_id))) {
        str line = format_text("HTTP: Received request for file %s from %s",
                               {format_arg_str(file), format_arg_str(client)});
        str detail = provisioning_request_masked(request);
        if (log_enabled(log_prov, 8)) log_message(log_prov, 8, tcp.domain_id, line, detail);
        if (tcp.domain_id > 0 && log_enabled_for_domain(log_prov, 8, tcp.domain_id))
            log_message_for_domain(log_prov, 8, tcp.domain_id, line, detail);
    }
    // 2
    str authorization = header("Authorization");
    v[str("authorization")] = authorization;
    str user_agent = var(v, "user-agent");
    // 3
    pnp_file_match found;
    if (!pnp_file_lookup(tcp.domain_id, file, str(tcp.tls_flag ? "https" : "http"), user_agent, v, found)) {
        send_error_page(404, str("Not Found"), str("File ") + file + str(" not found"), str());
        LOG_AT(log_prov, 7, tcp.domain_id,
               format_text("HTTP: Error finding %s, Send back 404 Not Found to %s",
                           {format_arg_str(file), format_arg_str(client)}));
        count_failed_attempt(*this, v);
        return;
    }
    // 4
    auto current = v.find(str("curr_user"));
    if (current != v.end()) tcp.account_id = current->second.to_int();
    // 5
    const str& mac = found.mac;
    int row = mac.empty() ? 0 : macs::rows.find(macs::adr, mac);
    if (row <= 0 && mac_known(mac)) mac_lease_learn_http(mac, user_agent, client);
    // 6: the connection's account vouches for the device only when the
    // device serves it; any other account would open any device's file.
    std::vector<int> accounts;
    if (!mac.empty()) {
        LOG_AT(log_prov, 8, tcp.domain_id,
               format_text("Link MAC %s to provisioning file %s ", {format_arg_str(mac), format_arg_str(file)}));
        accounts = linked_accounts(*this, mac, tcp.account_id, 0, user_agent);
    } else if (tcp.account_id > 0) {
        accounts.push_back(tcp.account_id);
    }
    // 7
    bool device_credentials = false;
    if (accounts.empty() && found.credentials_needed) {
        str credentials = request.header_value(str("Authorization"), ':', str(" \t\r\n"));
        if (credentials.empty()) credentials = authorization;
        int account = 0, tenant = 0;
        if (credentials.empty() ||
            !check_authorization(head.line(0), credentials, account, tenant, device_credentials)) {
            challenge(*this, v, found.digest);
            return;
        }
        if (account > 0) {
            if (mac_known(mac)) {
                std::vector<int> linked = linked_accounts(*this, mac, account, 0, user_agent);
                for (int a : linked)
                    if (a == account) {
                        accounts = linked;
                        break;
                    }
            } else {
                accounts.push_back(account);
            }
        } else if (tenant > 0) {
            str explicit_mac = var(v, "mac");
            if (!explicit_mac.empty()) {
                accounts = linked_accounts(*this, explicit_mac, 0, tenant, user_agent);
                LOG_AT(log_prov, 9, tcp.domain_id,
                       format_text("HTTP: Found %d users for domain authenticated account with explicit mac %s",
                                   {format_arg_int(int(accounts.size())), format_arg_str(explicit_mac)}));
            }
        } else {
            send_error_page(400, str("Check Authorization"), str("Check the password settings on your device"),
                            str());
            count_failed_attempt(*this, v);
            return;
        }
    }
    // 8
    if (accounts.empty()) {
        count_failed_attempt(*this, v);
    } else {
        access_list_add_entry(ip_port(remote.adr, 0), remote.adr.length() == 16 ? 128 : 32, true,
                              access_list_id::services, 10,
                              format_text("PROV %s", {format_arg_str(account_address(accounts.front()))}));
    }
    // 9
    v[str("ip")] = remote.adr;
    if (mac_known(mac)) {
        v[str("mac")] = mac;
        v[str("macauth")] = str(device_credentials ? "true" : "false");
        row = macs::rows.find(macs::adr, mac);
        if (row > 0) {
            str rps = macs::rows.get(row, macs::rps);
            if (!rps.empty()) v[str("rps")] = rps;
            for (const column& c : {macs::vendor, macs::model, macs::version}) v[str(c.text)] = macs::rows.get(row, c);
            // The device's row names its tenant and its first account, never
            // the other way round.
            tcp.domain_id = macs::rows.get(row, macs::domain).to_int();
            tcp.account_id = macs::rows.get(row, macs::user).word(0, str(" ")).to_int();
        } else {
            str vendor, model, version;
            if (mac_lease_lookup(mac, vendor, model, version)) {
                v[str("vendor")] = vendor;
                v[str("model")] = model;
                v[str("version")] = version;
            }
        }
    }
    // 10
    v[str("match")] = found.match;
    v[str("filename")] = file;
    v[str("content-type")] = str("text/plain");
    v[str("auth")] = str(accounts.empty() ? "false" : "true");
    v[str("https")] = str(tcp.tls_flag ? "true" : "false");
    v[str("http")] = str("true");
    v[str("header")] = head;
    // 11
    str content = pnp_generate_content(tcp.domain_id, tcp.account_id, accounts, found.definition, v);
    // 12
    if (!content.empty()) {
        str type = var(v, "content-type");
        send_static_reply(content, type, type == "audio/wav" ? http_date_now() : str(), !tcp.close_when_done);
        LOG_AT(log_prov, 8, tcp.domain_id,
               format_text("HTTP: file %s based on template %s is sent to %s",
                           {format_arg_str(file), format_arg_str(found.definition), format_arg_str(client)}));
        return;
    }
    // 13
    if (var(v, "challenge") == "true") {
        challenge(*this, v, found.digest);
        return;
    }
    send_error_page(404, str("Not Found"), str("File ") + file + str(" is empty"), str());
    LOG_AT(log_prov, 7, tcp.domain_id,
           format_text("HTTP: Error generating or finding %s, Send back 404 Not Found to %s",
                       {format_arg_str(found.definition), format_arg_str(client)}));
}

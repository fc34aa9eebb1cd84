/*
 * Decides whether a request is for a provisioning file, which definition and MAC it concerns, and
 * which accounts' data it may receive. The path check tries a tenant's definitions before the
 * system's; pnp_find_definition then fills a pnp_lookup and adds what it learned to the request
 * parameters. Accounts are settled in two steps: device_accounts_for_request decides whether the
 * request is trusted, and device_accounts_for_mac collects the accounts, handing them to an
 * untrusted request only while the pairing window is open. The macs table is the shared state, and
 * several of these functions write to it as well as read it.
 */
#include "provisioning/pnp_requests.h"
#include "config/mac_assign.h"
#include "config/accounts.h"
#include "config/account_settings.h"
#include "config/columns/extensions.h"
#include "config/columns/ipeis.h"
#include "config/columns/macs.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/strong_login.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "net/access_list.h"
#include "net/dhcp_monitor.h"
#include "net/ip_port.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_history.h"
#include "sip/sip_services.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/secret_text.h"
#include "util/text.h"
#include <set>

namespace {

void prov_line(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_prov, level, tenant, text); }

// A missing key reads as empty without being inserted; has_param tells a missing key from an empty
// value.
str param(const request_parameters& p, const str& key) {
    auto it = p.find(key);
    return it == p.end() ? str() : it->second;
}

bool has_param(const request_parameters& p, const str& key) { return p.find(key) != p.end(); }

// Row numbers above 0 are real rows, so 0 serves as "none" for an empty MAC.
int macs_row(const str& mac) { return mac.empty() ? 0 : macs::rows.find(macs::adr, mac); }

// An extension whose web password is the password and whose login is strong.
int extension_with_web_password(int tenant, const str& user, const str& password) {
    int account = account_find_by_alias(tenant, user);
    if (account <= 0 || !account_is_extension(account)) return 0;
    str web_pass = account_setting(account, extensions::web_pass);
    // An account without a web password is refused outright, otherwise an empty password in the
    // request would equal the empty setting.
    if (web_pass.empty() || web_pass != password || !account_has_strong_login(account)) return 0;
    return account;
}

// "curr_user" from the definition's query credentials or from Basic
// credentials; a device row for the account when the MAC has none yet.
void credentials_from_request(int tenant, const pnp_definition& d, const str& mac, request_parameters& p) {
    // Once both query parameters are present they alone decide: if they fail, the Basic header is
    // not tried.
    if (has_param(p, d.uri_username) && has_param(p, d.uri_password)) {
        // The dispatcher's parse of the query has decoded the values already.
        int account = extension_with_web_password(tenant, param(p, d.uri_username), param(p, d.uri_password));
        if (account <= 0) return;
        p[str("curr_user")] = str(account);
        // A device that already has a row keeps its assignment; valid credentials identify the
        // user but do not reassign the phone.
        if (macs_row(mac) > 0) return;
        int row = macs::rows.new_row(false);
        macs::rows.set(row, macs::adr, mac, false, false);
        // A new device gets a random password of its own, not the account's web password.
        macs::rows.set(row, macs::pass, secret_base36(16), false, false);
        macs::rows.set(row, macs::user, str(account), false, false);
        macs::rows.set(row, macs::domain, str(tenant), false, false);
        // Saved once, after all columns are filled, so that no half-filled row is stored.
        macs::rows.save_row(row, true);
        user2mac_replace(row, str(), str(account));
        return;
    }
    str authorization = param(p, str("authorization"));
    if (authorization.word(0, str(" ")).to_lower() != "basic") return;
    str decoded = base64_decode(authorization.word(1, str(" ")));
    // Split at the first colon, so the password may itself contain colons: "40:a:b" is user 40
    // with password "a:b".
    int colon = decoded.find(':');
    if (colon < 0) return;
    int account = extension_with_web_password(tenant, decoded.left(colon), decoded.substr(colon + 1));
    if (account > 0) p[str("curr_user")] = str(account);
}

}  // namespace

// Walks the patterns until both the path and the user agent fit, and stops at the first such pair.
// The file is written only on success, so a caller can try another tenant with the same variable.
bool pnp_match_request_path(int tenant, const str& path, const str& user_agent, str& file) {
    const pnp_definition_map* defs = pnp_definitions_of(tenant);
    if (!defs) return false;
    bool logging = log_enabled(log_prov, 9);
    std::set<str> tried;
    str captured;
    for (const auto& [name, d] : *defs)
        for (const auto& [pattern, position] : d.patterns) {
            // Computed anew for each pattern, because the pattern determines which tail of the
            // path is compared.
            str candidate = path_tail_for_pattern(path, pattern);
            if (pnp_pattern_match(candidate, pattern, captured) && pnp_user_agent_match(user_agent, d.user_agents)) {
                prov_line(9, tenant, format_text("Match %s %s", {format_arg_str(candidate), format_arg_str(pattern)}));
                file = candidate;
                pnp_count_request(pattern);
                return true;
            }
            // A set, since several patterns often yield the same tail; each is then logged once.
            // It is filled only when level 9 is on, to spare ordinary requests the work.
            if (logging) tried.insert(candidate);
        }
    for (const str& candidate : tried)
        LOG_AT(log_prov, 9, tenant,
               format_text("Failed to match %s on user-agent %s", {format_arg_str(candidate), format_arg_str(user_agent)}));
    return false;
}

// The tenant's own definitions take precedence. An unknown host is no failure: it goes straight to
// the system definitions under tenant 0.
bool pnp_provisioning_context(const str& host, const str& path, const str& user_agent, str& file) {
    int tenant = domain_find_by_name(host);
    if (tenant > 0) {
        if (pnp_match_request_path(tenant, path, user_agent, file)) return true;
    } else {
        LOG_AT(log_prov, 7, 0, format_text("Provisioning context for %s not found", {format_arg_str(host)}));
    }
    return pnp_match_request_path(0, path, user_agent, file);
}

// The first matching definition is final: if it does not allow the protocol the answer is false,
// and later definitions are not considered. On no match the lookup is left untouched; on a refused
// protocol it has been reset and carries only credentials_needed.
bool pnp_find_definition(int tenant, const str& file, const str& protocol, const str& user_agent, pnp_lookup& out,
                         request_parameters& parameters) {
    const pnp_definition_map* defs = pnp_definitions_for(tenant);
    if (!defs) return false;
    const pnp_definition* found = nullptr;
    str found_name, captured;
    int position = -1;
    for (const auto& [name, d] : *defs) {
        for (const auto& [pattern, mac_position] : d.patterns)
            if (pnp_pattern_match(file, pattern, captured) && pnp_user_agent_match(user_agent, d.user_agents)) {
                found = &d;
                found_name = name;
                position = mac_position;
                break;
            }
        // The inner break leaves only the pattern loop. Stopping here as well keeps a later
        // pattern from overwriting the captured text.
        if (found) break;
    }
    if (!found) return false;
    const pnp_definition& d = *found;
    out = pnp_lookup();
    out.credentials_needed = !d.anonymous;
    // A protocol name other than these three is refused.
    bool allowed = protocol == "tftp" ? d.tftp : protocol == "http" ? d.http : protocol == "https" ? d.https : false;
    if (!allowed) return false;
    if (d.uamac != 0) {
        // The user agent is searched for plain digits first, then with colons, then with dashes;
        // the file name comes last.
        out.mac = find_mac_in_text(user_agent, 0);
        if (out.mac.empty()) out.mac = find_mac_in_text(user_agent, ':');
        if (out.mac.empty()) out.mac = find_mac_in_text(user_agent, '-');
        if (out.mac.empty()) out.mac = find_mac_in_text(file, 0);
    }
    if (!out.mac.empty() && !d.uri_username.empty() && !d.uri_password.empty())
        credentials_from_request(tenant, d, out.mac, parameters);
    out.digest = d.digest;
    // The position is where the MAC starts in the file name: with position 3,
    // "cfg001122aabbcc.xml" yields 001122AABBCC. A negative position means the pattern marks none,
    // and a MAC found earlier is kept.
    if (out.mac.empty() && position >= 0) out.mac = mac_from_prefix(file.substr(position));
    prov_line(8, tenant,
             out.mac.empty() ? format_text("PnP: Found no MAC for file %s", {format_arg_str(file)})
                             : format_text("PnP: Extracted MAC %s for file %s",
                                           {format_arg_str(out.mac), format_arg_str(file)}));
    out.definition = found_name;
    out.captured = captured;
    // Names the vendor step to run on the expanded text; it travels in the parameters because the
    // lookup has no field for it.
    parameters[str("post-process")] = d.postprocess;
    return true;
}

// Collects hexadecimal digits into a run and judges the run when another character ends it. In
// "Phone 1.2 001122aabbcc" the runs "e", "1" and "2" are dropped for their length and the last one
// is returned. A run of 13 or more digits is no MAC either.
str find_mac_in_text(const str& text, char separator) {
    str run;
    // Goes one step past the end, where c is -1, so that a run reaching the end of the text is
    // judged too.
    for (int i = 0; i <= text.length(); i++) {
        int c = i < text.length() ? text.at(i) : -1;
        if (c >= 0 && is_hex_digit(c)) {
            run += char(c);
            continue;
        }
        if (c >= 0 && separator != 0 && c == separator) continue;
        if (run.length() == 12) return run.to_upper();
        run.clear();
    }
    return str();
}

// Unlike find_mac_in_text it returns at the twelfth digit whatever follows, and gives up at the
// first character that is neither a digit nor a separator.
str mac_from_prefix(const str& text) {
    str mac;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == '-' || c == ':') continue;
        if (!is_hex_digit(c)) return str();
        // In ASCII the lower-case letters lie 32 above the upper-case ones: 'a' is 97, 'A' is 65.
        mac += char(c >= 'a' && c <= 'f' ? c - 32 : c);
        if (mac.length() == 12) return mac;
    }
    return str();
}

void device_address_allow(const ip_port& address, const str& comment) {
    // The services list alone is consulted; an existing verdict there, of either kind, leaves all
    // three lists as they are.
    if (access_list_state(address, access_list_id::services) != 0) return;
    // Address bits plus 16 for the port: 128 + 16 = 144 for IPv6, 32 + 16 = 48 for IPv4.
    int bits = address.adr.length() == 16 ? 144 : 48;
    int seconds = setting_value(setting_pnp_after).to_int() * 60;
    for (access_list_id list : {access_list_id::services, access_list_id::sip_udp, access_list_id::sip_tcp})
        access_list_add_entry(address, bits, true, list, seconds, comment);
}

// Returns nothing for a MAC without a macs row, before any handset is looked at. Besides
// collecting accounts it may update the row's vendor columns, extend the pairing window and add
// access list entries, so it is not a plain query.
std::vector<int> device_accounts_for_mac(int tenant, const str& mac, const ip_port& address, bool trusted,
                                         const str& user_agent) {
    std::vector<int> out;
    int row = macs_row(mac);
    if (row <= 0) return out;
    if (!user_agent.empty()) {
        device_identity id;
        vendor_model_http(mac, user_agent, id);
        if (!id.vendor.empty()) {
            // Phones poll repeatedly, so each column is written only when its value changes. A
            // missing model or version leaves the stored one alone.
            if (macs::rows.get(row, macs::vendor) != id.vendor) macs::rows.set(row, macs::vendor, id.vendor, true, false);
            if (!id.model.empty() && macs::rows.get(row, macs::model) != id.model)
                macs::rows.set(row, macs::model, id.model, true, false);
            if (!id.version.empty() && macs::rows.get(row, macs::version) != id.version)
                macs::rows.set(row, macs::version, id.version, true, false);
        }
    }
    // Each request of an untrusted device gives it pnp_after minutes more of
    // an open window, but never past the end its opening set: a MAC polled
    // for ever must not keep a window open for ever.
    bool open = !trusted && device_pairing_extend(row, int64_t(setting_value(setting_pnp_after).to_int()) * 60);
    bool withheld = false;   // an account is assigned, but the request may not have it
    // The user column holds account ids separated by spaces. Ids that are neither an extension nor
    // a door are passed over and do not count as withheld.
    for (const str& id_text : str_split(macs::rows.get(row, macs::user), ' ', -1)) {
        int account = id_text.to_int();
        if (!account_is_extension(account) && !account_is_door(account)) continue;
        if (!trusted && !open) {
            withheld = true;
            continue;
        }
        if (!trusted)
            device_address_allow(address, format_text("%s@%s (%s)", {format_arg_str(account_name(account)),
                                                                       format_arg_str(domain_name(tenant)),
                                                                       format_arg_str(mac)}));
        out.push_back(account);
    }
    for (int handset : ipeis::rows.find_all(ipeis::mac, mac)) {
        int account = ipeis::rows.get(handset, ipeis::user).to_int();
        if (!account_is_extension(account)) continue;
        if (trusted || open) out.push_back(account);
        else withheld = true;
    }
    // Told apart, since the cure differs: an assignment, or credentials.
    // Anyone may ask for any MAC's files, as often as it likes.
    str who = ip_adr_to_text(address.adr, true);
    // Withheld accounts are reported only when nothing at all is returned. The limiter is keyed by
    // the requesting address.
    if (out.empty() && withheld)
        LOG_LIMITED_WITH_DOMAIN(log_prov, 5, tenant, who,
                                format_text("MAC %s has an extension assigned, but its pairing window is closed and "
                                            "the request shows no credentials of it",
                                            {format_arg_str(mac)}));
    else if (out.empty())
        LOG_LIMITED_WITH_DOMAIN(log_prov, 5, tenant, who,
                                format_text("MAC %s has no extension assigned", {format_arg_str(mac)}));
    return out;
}

// Ids of 0 or less are refused first, so that a column without a valid number cannot match. The
// tenant check precedes both lists and therefore covers handsets as well.
bool device_serves_account(const str& mac, int account) {
    int row = macs_row(mac);
    if (row <= 0 || account <= 0) return false;
    if (macs::rows.get(row, macs::domain).to_int() != account_domain_id(account)) return false;
    for (const str& id_text : str_split(macs::rows.get(row, macs::user), ' ', -1))
        if (id_text.to_int() == account) return true;
    for (int handset : ipeis::rows.find_all(ipeis::mac, mac))
        if (ipeis::rows.get(handset, ipeis::user).to_int() == account) return true;
    return false;
}

std::vector<int> device_accounts_for_request(int tenant, const str& mac, const ip_port& address, int account,
                                             int vouching_tenant, const str& user_agent) {
    bool trusted = device_serves_account(mac, account);
    // A tenant's credentials count only when no account was presented. An account that does not
    // serve this device stays untrusted, even if a vouching tenant is given too.
    if (!trusted && account <= 0 && vouching_tenant > 0) {
        int row = macs_row(mac);
        trusted = row > 0 && macs::rows.get(row, macs::domain).to_int() == vouching_tenant;
    }
    return device_accounts_for_mac(tenant, mac, address, trusted, user_agent);
}

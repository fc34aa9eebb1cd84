#include "web/web_auth.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/admins.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/ipeis.h"
#include "config/columns/macs.h"
#include "config/lookup.h"
#include "config/mac_assign.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/strong_login.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/ip_port.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/address.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/str_builder.h"
#include "util/text.h"
#include "web/http_connections.h"
#include "web/throttling.h"
#include <map>
#include <memory>

namespace {

const str blanks(" \t\r\n");

struct digest_nonce {
    str opaque;
    uint32_t count = 0;
    uint64_t order = 0;
    timer expiry;
};

struct nonce_table {
    std::map<str, std::unique_ptr<digest_nonce>> nonces;
    std::map<uint64_t, str> by_age;
    uint64_t next = 0;
};

nonce_table& table_of_nonces() {
    static nonce_table t;
    return t;
}

void nonce_erase(const str& nonce) {
    nonce_table& t = table_of_nonces();
    auto it = t.nonces.find(nonce);
    if (it == t.nonces.end()) return;
    t.by_age.erase(it->second->order);
    t.nonces.erase(it);
}

str random_hex16() {
    unsigned char b[16];
    if (!os_random_fill(b, sizeof b)) return str();
    return hex_encode(str(reinterpret_cast<const char*>(b), 16), false);
}

void white_list(http_request& c, const char* comment) {
    ip_port remote = c.tcp.socket.remote_adr();
    int seconds = setting_value(setting_session_timeout).to_int();
    access_list_add_entry(remote, remote.adr.length() == 16 ? 144 : 48, true, access_list_id::services,
                          seconds < 0 ? 0 : seconds, str(comment));
}

str host_of(const str& head) {
    str v = head.header_value(str("Host"), ':', blanks);
    if (v.starts_with("[")) {
        int close = v.find(']');
        return close < 0 ? v.substr(1) : v.substr(1, close - 1);
    }
    int colon = v.find(':');
    return colon < 0 ? v : v.left(colon);
}

str param(const str& list, const char* name, char sep) {
    str v = param_list_get(list, str(name), sep).trim(blanks);
    if (v.length() >= 2 && v.at(0) == '"' && v.at(v.length() - 1) == '"') v = v.substr(1, v.length() - 2);
    return v;
}

}  // namespace

size_t digest_nonce_count() { return table_of_nonces().nonces.size(); }

void digest_nonces_clear() {
    table_of_nonces().nonces.clear();
    table_of_nonces().by_age.clear();
}

void digest_nonce_expire(const str& nonce) {
    resource_scope scope("Challenge expires");
    nonce_erase(nonce);
}

void http_request::send_auth_challenge(const str& realm, int weight, bool digest) {
    ip_port remote = tcp.socket.remote_adr();
    access_list_count_attempt(int64_t(scheduler_now().v), ip_port(remote.adr, 0), tcp.socket.local_adr(), weight,
                              access_list_id::services, str("HTTP"), domain_find_by_name_exact(host_of(head)) > 0,
                              str());
    str body("Unauthorized request\r\n");
    str clean = realm.replace_all(str("\r"), str()).replace_all(str("\n"), str()).replace_all(str("\""), str());
    str header;
    if (digest) {
        nonce_table& t = table_of_nonces();
        while (t.nonces.size() >= digest_nonce_limit && !t.by_age.empty()) nonce_erase(t.by_age.begin()->second);
        str nonce = random_hex16();
        auto record = std::make_unique<digest_nonce>();
        record->opaque = random_hex16();
        record->order = ++t.next;
        record->expiry.start(control_timer_queue, usec_from_seconds(8), callback_argument(&digest_nonce_expire, nonce));
        str opaque = record->opaque;
        t.by_age[record->order] = nonce;
        t.nonces[nonce] = std::move(record);
        header = format_text("%s 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"%s\",qop=\"auth\",nonce=\"%s\","
                             "opaque=\"%s\"\r\nContent-Type: text/plain\r\nX-Content-Type-Options: nosniff\r\n"
                             "Content-Length: %d\r\n\r\n",
                             {format_arg_str(version), format_arg_str(clean), format_arg_str(nonce), format_arg_str(opaque),
                              format_arg_int(body.length())});
    } else {
        header = format_text("%s 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"%s\"\r\nContent-Type: text/plain\r\n"
                             "X-Content-Type-Options: nosniff\r\nContent-Length: %d\r\n\r\n",
                             {format_arg_str(version), format_arg_str(clean), format_arg_int(body.length())});
    }
    send(header + body);
    log_reply(401, str("Unauthorized"), header, body);
}

bool http_request::check_authorization(const str& line, const str& value, int& account, int& tenant, bool& device) {
    device = false;
    // Within a sign-in block every credential fails as a wrong one would.
    bool blocked = sign_in_blocked(tcp.socket.remote_adr());
    str scheme = value.word(0, str(" ")).to_lower();
    if (scheme == "digest") {
        str list = value.words_from(1, str(" \t\r\n"));
        str nonce = param(list, "nonce", ',');
        str nc = param(list, "nc", ',');
        str nc_bytes = hex_decode(nc.left(nc.length() & ~1));
        uint32_t count = nc.empty() ? 0 : bytes_to_uint_be(nc_bytes);
        auto it = table_of_nonces().nonces.find(nonce);
        if (it != table_of_nonces().nonces.end() && it->second->count < count) {
            str user = param(list, "username", ',');
            str method = line.word(0, str(" "));
            str uri = line.word(1, str(" "));
            int row = macs::rows.find(macs::adr, mac_lookup_key(user));
            str pass = row > 0 ? macs::rows.get(row, macs::pass) : str();
            str expected = digest_response(nonce, user, setting_value(setting_app_product), pass, method, uri,
                                           param(list, "qop", ','), nc, param(list, "cnonce", ','));
            nonce_erase(nonce);
            // A device without a password never authenticates: anyone could
            // answer for it.
            if (!blocked && row > 0 && !pass.empty() && constant_time_equal(expected, param(list, "response", ','))) {
                account = macs::rows.get(row, macs::user).to_int();
                if (account == 0)
                    for (int r : ipeis::rows.find_all(ipeis::mac, mac_lookup_key(user))) {
                        int a = ipeis::rows.get(r, ipeis::user).to_int();
                        if (account_is_extension(a)) {
                            account = a;
                            break;
                        }
                    }
                tenant = account ? account_domain_id(account) : 0;
                device = true;
                white_list(*this, "HTTP Digest");
                return true;
            }
            LOG_LIMITED(log_prov, 4, 0, tcp_connection_peer(tcp),
                        format_text("Digest authentication failed for %s", {format_arg_str(user)}));
            sign_in_failure(tcp.socket.remote_adr(), "HTTP Digest");
            account = 0;
            tenant = 0;
            return false;
        }
    }
    str decoded = base64_decode(value.word(1, str(" ")));
    int colon = decoded.find(':');
    str user = colon < 0 ? decoded : decoded.left(colon);
    str password = colon < 0 ? str() : decoded.substr(colon + 1);
    if (!user.empty()) {
        int row = macs::rows.find(macs::adr, mac_lookup_key(user));
        str pass = row > 0 ? macs::rows.get(row, macs::pass) : str();
        if (!blocked && row > 0 && !pass.empty() && constant_time_equal(pass, password)) {
            account = macs::rows.get(row, macs::user).to_int();
            tenant = account ? account_domain_id(account) : 0;
            device = true;
            white_list(*this, "HTTP device");
            return true;
        }
    }
    int semi = user.find(';');
    str name = semi < 0 ? user : user.left(semi);
    str tenant_name = semi < 0 ? str() : param(user.substr(semi + 1), "domain", ';');
    int at = name.find('@');
    if (tenant_name.empty() && at >= 0) tenant_name = name.substr(at + 1);
    if (tenant_name.empty()) tenant_name = host_of(head);
    str account_name = at < 0 ? name : name.left(at);
    int t = domain_find_by_name(tenant_name);
    account = 0;
    tenant = 0;
    if (t <= 0) {
        slowdown(*this, 5);
        return false;
    }
    int a = account_find_by_alias(t, account_name);
    if (a <= 0 || !account_is_extension(a)) {
        if (!account_name.empty()) slowdown(*this, 5);
        return false;
    }
    str web_pass = account_setting(a, extensions::web_pass);
    if (blocked) {
        slowdown(*this, 5);
        return false;
    }
    if (!web_pass.empty() && constant_time_equal(web_pass, password) && account_has_strong_login(a)) {
        account = a;
        tenant = t;
        white_list(*this, "HTTP web password");
        return true;
    }
    str prov = domains::rows.get(t, domains::prov_pass);
    if (prov.length() >= 3 && constant_time_equal(prov.substr(2), password)) {
        account = a;
        tenant = t;
        white_list(*this, "HTTP prov password");
        return true;
    }
    sign_in_failure(tcp.socket.remote_adr(), "HTTP Basic");
    slowdown(*this, 5);
    return false;
}

bool http_basic_credentials_known(const str& authorization) {
    if (authorization.word(0, str(" ")).to_lower() != "basic") return false;
    str decoded = base64_decode(authorization.word(1, str(" ")));
    int colon = decoded.find(':');
    if (colon <= 0 || colon + 1 >= decoded.length()) return false;
    str user = decoded.left(colon);
    str password = decoded.substr(colon + 1);
    str root_digest = setting_value(setting_pw_pass);
    if (user == setting_value(setting_pw_user) && !root_digest.empty() && constant_time_equal(md5_hex(password), root_digest))
        return true;
    for (int row : admins::rows.find_all(admins::name, user))
        if (constant_time_equal(admins::rows.get(row, admins::password), password)) return true;
    int device = macs::rows.find(macs::adr, mac_lookup_key(user));
    str pass = device > 0 ? macs::rows.get(device, macs::pass) : str();
    return !pass.empty() && constant_time_equal(pass, password);
}

// An entry of soap_trusted_ip that names addresses ("localhost", an IPv4 or
// IPv6 address with an optional prefix length); every other entry is a
// "user:password" pair.
bool is_address_entry(const str& entry) {
    if (entry == "localhost") return true;
    int dots = 0, colons = 0;
    for (int i = 0; i < entry.length(); i++) {
        int ch = entry.at(i);
        bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        if (ch == '.') dots++;
        else if (ch == ':') colons++;
        else if (!hex && ch != '/') return false;
    }
    return dots == 3 || colons >= 2;
}

namespace {

// The entry of soap_trusted_ip that trusts a request: an address entry that
// holds the client's address (when one is given), or the "user:password" pair
// that its Basic credentials give; empty when none does.
str trusting_entry(const str* raw_address, const str& authorization) {
    str setting = setting_value(setting_soap_trusted_ip).trim(blanks);
    str scheme = authorization.word(0, str(" ")).to_lower();
    str decoded = base64_decode(authorization.word(1, str(" ")));
    for (const str& entry : str_split(setting, ' ', -1)) {
        if (entry.empty()) continue;
        if (!is_address_entry(entry)) {
            if (scheme == "basic" && constant_time_equal(decoded, entry)) return entry;
        } else if (raw_address && ip_matches_net_list(*raw_address, entry)) {
            return entry;
        }
    }
    return str();
}

}  // namespace

bool soap_client_trusted(const str& raw_address, const str& authorization) {
    return !trusting_entry(&raw_address, authorization).empty();
}

str soap_trusted_basic_user(const str& authorization) {
    str pair = trusting_entry(nullptr, authorization);
    int colon = pair.find(':');
    return colon < 0 ? pair : pair.left(colon);
}

int get_dos_score(const str& host) {
    int t = domain_find_by_name(host);
    return t != 0 && t != domain_find_by_name(str("localhost")) ? 4 : 16;
}

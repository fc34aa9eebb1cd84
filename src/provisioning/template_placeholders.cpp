// The value placeholders of provisioning templates: the device, the addresses
// and ports under which it reaches the system, its outbound proxy, backup
// server and multicast paging, time and system values, the current account's
// names, passwords and settings, its tenant's values, the request's
// attributes and template variables, the key sections, the address book, and
// the vendor parameters, themselves expanded as templates.
#include "config/mac_assign.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/adrbook.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/images.h"
#include "config/columns/macs.h"
#include "config/columns/pnp_parms.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "provisioning/buttons/renderers/key_renderers.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/provisioning_urls.h"
#include "provisioning/template_conditions.h"
#include "provisioning/template_expansion.h"
#include "provisioning/phone_numbers.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "core/escape.h"
#include "crypto/hash.h"
#include "provisioning/device_dial_plans.h"
#include "util/random.h"
#include "util/regex_match.h"
#include "util/text.h"
#include "util/timezone.h"
#include "core/clock.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "crypto/chain_validation.h"
#include "config/trusted_certificates.h"
#include "net/interfaces.h"
#include "net/udp_socket.h"
#include "calls/web_links.h"
#include "sip/address_representation.h"
#include "util/address.h"
#include "util/encoding.h"
#include "provisioning/pnp_generation.h"
#include "net/tcp_ports.h"
#include "web/web_files.h"
#include "provisioning/buttons/button_layouts.h"
#include "config/time_policy.h"
#include "script/script_hooks.h"
#include "util/tz_values.h"
#include "provisioning/multicast_paging.h"
#include <map>
#include <set>

namespace {

const char* const placeholders_now[] = {
    "mac", "mac-adr", "ip-adr", "sip-port", "http-url", "https-url", "open-curly", "close-curly", "account",
    "display-name", "domain", "password", "sip-pass", "codec-priority", "attribute", "get", "set-attribute",
    "parameter", "set", "log", "post-process-yealink", "id", "display-number", "domain-alias", "mwicallback",
    "parameter1", "parameter2", "parameter3", "language", "lng", "webhash", "web-pass", "ldap-pass", "pin",
    "admin-user", "admin-pass", "admin-pin", "starcode", "dialplan", "emergency-numbers", "timeformat", "dateformat",
    "enum", "attribute-partial", "attribute-match", "mac-hash", "mac-rnd", "mac-name", "sni-sip-ldap", "ip-adr-raw",
    "sip-udp-port", "sip-tcp-port", "sip-tls-port", "rtp-port-begin", "rtp-port-end", "http-port", "https-port",
    "ldap-port", "ldaps-port", "syslog-port", "outbound-ip", "outbound-port", "outbound-layer", "outbound-secure",
    "outbound-proxy", "backup-ip", "backup-port", "multicast-adr", "multicast-port", "multicast-adrport",
    "multicast-size", "multicast-name", "multicast-number", "multicast-codec", "multicast-enable", "ddmmyyhhmm",
    "global", "certificate", "image", "filehash", "tz", "timezone", "adrbook-first-name", "adrbook-last-name",
    "adrbook-name", "adrbook-number", "adrbook-speed"};

const std::set<str>& known_names() {
    static const std::set<str> names = [] {
        std::set<str> s;
        for (const char* n : placeholders_now) s.insert(str(n));
        int keys = 0;
        const char* const* key_names = key_placeholder_names(keys);
        for (int i = 0; i < keys; i++) s.insert(str(key_names[i]));
        return s;
    }();
    return names;
}

str param(const request_parameters& p, const char* key) {
    auto it = p.find(str(key));
    return it == p.end() ? str() : it->second;
}

template_value value_of(template_output output, const str& text) { return template_value{output, text}; }

str mac_text(const request_parameters& p, const str& form) {
    str mac = param(p, "mac");
    if (mac.empty()) mac = str("000000000000");
    if (form != "colon") return mac;
    str lower = mac.to_lower();
    return format_text("%s:%s:%s:%s:%s:%s", {format_arg_str(lower.substr(0, 2)), format_arg_str(lower.substr(2, 2)),
                                             format_arg_str(lower.substr(4, 2)), format_arg_str(lower.substr(6, 2)),
                                             format_arg_str(lower.substr(8, 2)), format_arg_str(lower.substr(10, 2))});
}

// The account whose name a phone shows for this one: the extension whose
// call-forward-to-this-number setting names it, else the account itself.
int shown_account(int account) {
    int tenant = account_domain_id(account);
    int forwarded = find_extension_by_cfr(tenant, account_name(account));
    return forwarded > 0 ? forwarded : account;
}

str codec_priority(int account, const std::vector<str>& args) {
    std::map<str, str> pairs;
    for (size_t i = 1; i < args.size(); i++) {
        std::vector<str> kv = str_split(args[i], '=', -1);
        if (kv.size() == 2 && !kv[0].empty() && !kv[1].empty()) pairs[kv[0].to_lower()] = kv[1];
    }
    str separator(" ");
    auto s = pairs.find(str("seperator"));
    if (s != pairs.end()) {
        const str& v = s->second;
        separator = v == "comma" ? str(",") : v == "space" ? str(" ") : v == "semicolon" ? str(";") : v == "tab" ? str("\t") : v;
    }
    str codecs = account > 0 ? account_setting(account, extensions::codecs) : setting_value(setting_codec_preference);
    std::vector<str> values;
    for (const str& codec : str_split(codecs, ' ', -1)) {
        auto it = pairs.find(codec.to_lower());
        if (!codec.empty() && it != pairs.end()) values.push_back(it->second);
    }
    auto show = pairs.find(str("show"));
    if (show != pairs.end()) {
        int n = show->second.to_int();
        if (n < 1 || size_t(n) > values.size()) return str();
        return values[size_t(n - 1)];
    }
    return str_join_with(values, separator);
}

str vendor_parameter_text(const template_context& c, const str& name, secret_positions& nested) {
    const auto& definitions = pnp_parameter_definitions();
    auto d = definitions.find(name);
    int account_tenant = c.account > 0 ? account_domain_id(c.account) : 0;
    if (d == definitions.end()) {
        LOG_AT_WITH_DOMAIN(log_prov, 7, c.tenant, format_text("PnP parameter %s not found", {format_arg_str(name)}));
        return str();
    }
    int row = find_pnp_parameter(account_tenant, c.account, name);
    str text = row > 0 ? pnp_parms::rows.get(row, pnp_parms::value) : d->second.default_value;
    return c.expand_nested(c, account_tenant, text, nested);
}

str param_text(const request_parameters& p, const str& key) {
    auto it = p.find(key);
    return it == p.end() ? str() : it->second;
}

str without_two(const str& v) { return v.length() > 2 ? v.substr(2) : str(); }

str domain_alias_other_than_name(int tenant) {
    str own = domain_name(tenant);
    for (int row : domain_alias::rows.find_all(domain_alias::domain, str(tenant))) {
        str alias = domain_alias::rows.get(row, domain_alias::name);
        if (!alias.empty() && alias != own) return alias;
    }
    return own;
}

str ldap_password(int account) {
    str pass = account_password_or_random(account, str("ldap_pass"));
    if (!pass.empty() && is_valid_utf8(pass)) return pass;
    pass = random_base36_string(16);
    account_set_setting(account, extensions::ldap_pass, pass);
    return pass;
}

// With the system setting empty the tenant's country picks: 1 (NANP) the
// North American form.
bool north_american(int tenant) { return domains::rows.get(tenant, domains::country_code) == "1"; }

str time_format(int tenant, const std::vector<str>& args) {
    str setting = setting_value(setting_timeformat);
    if (setting.empty()) return north_american(tenant) ? argument_at(args, 2) : argument_at(args, 1);
    return url_decode_form(setting == "12" ? argument_at(args, 2) : argument_at(args, 1), false);
}

str date_format(int tenant, const std::vector<str>& args) {
    str setting = setting_value(setting_dateformat);
    str a = argument_at(args, 1), b = argument_at(args, 2), c = argument_at(args, 3);
    if (setting.empty()) return url_decode_form(north_american(tenant) ? b : a, false);
    if (setting == "uk") return c.empty() ? a : url_decode_form(c, false);
    if (setting == "us") return url_decode_form(b, false);
    return url_decode_form(a, false);
}

str enum_value(int account, int tenant, const std::vector<str>& args) {
    str kind = argument_at(args, 1).to_lower(), name = argument_at(args, 2).to_lower();
    str value;
    if (kind == "extension") {
        value = name == "lang_web"     ? account_web_language(account)
                : name == "lang_audio" ? account_audio_language(account, tenant)
                                       : account_setting(account, name);
    } else if (kind == "domain") {
        value = name == "lang_web"     ? domain_web_language(tenant)
                : name == "lang_audio" ? domain_audio_language(tenant)
                : name == "lang_tones" ? domain_tones_language(tenant)
                                       : domains::rows.get(tenant, column_named(domains::rows, name));
    } else {
        return str();
    }
    for (size_t i = 4; i < args.size(); i++) {
        int eq = args[i].find('=');
        if (eq < 0) continue;
        if (url_decode_form(args[i].left(eq), false) == value) return url_decode_form(args[i].substr(eq + 1), false);
    }
    return url_decode_form(argument_at(args, 3), false);
}

int device_row(const request_parameters& p) {
    str mac = param(p, "mac").to_upper();
    return mac.empty() ? 0 : macs::rows.find(macs::adr, mac);
}

str address_text(const str& adr) { return adr.empty() ? str() : ip_adr_to_text(adr, true); }

// host:port of a listening address, as the device is to be told it.
str presented_address(const ip_port& a) {
    str host = sip_address_representation(address_text(a.adr));
    return a.port > 0 ? host + str(":") + str(a.port) : host;
}

str hostport_with_host(const str& address, const str& host) {
    str port = hostport_port(address);
    return port.empty() ? host : host + str(":") + port;
}

str mac_pass(request_parameters& p, const std::vector<str>& args) {
    int row = device_row(p);
    if (row <= 0) return str();
    if (!macs::rows.get(row, macs::pairing).empty()) {
        str seconds = argument_at(args, 1);
        int64_t s = seconds.empty() ? setting_value(setting_pnp_machash).to_int() : seconds.to_int();
        // The window's end moves as a request moves it, within its opening's.
        device_pairing_extend(row, s);
        macs::rows.save_row(row, true);
    }
    return macs::rows.get(row, macs::pass);
}

str global_setting(const std::vector<str>& args) {
    str name = argument_at(args, 1).to_lower();
    int index = setting_index_by_name(name);
    // The secrets (passwords, keys, the cipher key itself) never reach a
    // phone: a template modified for one tenant could copy the system's credentials.
    if (index < 0 || setting_is_secret(index)) return str();
    str value = setting_value(index);
    if (argument_at(args, 2).to_lower() == "int" && (name == "tos_rtp" || name == "tos_sip")) return str(tos_from_text(value));
    return value;
}

// The certificate a phone should trust for the host it asked: the top of a
// chain that ends in a self-signed certificate, else the trusted root that
// anchors the chain. LINE is the number of Base64 groups a line.
str provisioning_certificate(int tenant, const request_parameters& p, const str& line) {
    str host = param(p, "host");
    certificate cert = certificate_cache_get(str("domain"), host, false);
    std::vector<str> chain = cert.chain_ders();
    str value;
    if (chain.size() >= 2 && x509_self_signature_valid(chain.back())) {
        LOG_AT_WITH_DOMAIN(log_prov, 7, tenant,
                           format_text("Provision self-signed certificate from chain for %s", {format_arg_str(host)}));
        value = chain.back();
    } else {
        str root;
        str name = root_ca_for_chain(chain, root);
        if (name.to_lower() == "quilm root ca") maker_root_ca_add();
        LOG_AT_WITH_DOMAIN(log_prov, 7, tenant,
                           format_text("Provision trusted certificate for chain %s", {format_arg_str(host)}));
        value = root;
    }
    if (value.empty()) {
        LOG_AT_WITH_DOMAIN(log_prov, 5, tenant,
                           format_text("Could not find a root CA for provisioning for %s", {format_arg_str(host)}));
        return str();
    }
    int groups = line.empty() ? 65536 : line.to_int();
    return base64_encode(value, groups);
}

str image_base64(int tenant, int account, const std::vector<str>& args) {
    if (argument_at(args, 2) != "base64") return str();
    str name = argument_at(args, 1), content, date;
    if (name == "own" && account > 0) {
        int row = images::rows.find(images::user, str(account), images::category, str("picture"), images::resolution, str("150x150"));
        content = row > 0 ? images::rows.get(row, images::content) : get_file_without_bom(str("img/nophoto.png"), date, tenant, account);
    } else {
        content = get_file_without_bom(str("img/") + name, date, tenant, account);
    }
    return content.empty() ? str() : base64_encode(content, -1);
}

str file_hash(const template_context& c, int tenant, const str& file) {
    const pnp_definition_map* defs = pnp_definitions_for(c.tenant);
    auto it = defs ? defs->find(file) : pnp_definition_map::const_iterator();
    if (!defs || it == defs->end()) return str();
    const pnp_definition& d = it->second;
    request_parameters& p = *c.parameters;
    if (d.encoding == "tar") {
        request_parameters fresh;
        return md5_hex(provisioning_image_tar(tenant, c.account, file, d, fresh));
    }
    p[str("post-process")] = d.postprocess;
    str date;
    str text = get_file_without_bom(file, date, tenant, c.account);
    template_context inner = c;
    inner.encoding = &d.encoding;
    secret_positions fresh;
    return md5_hex(c.expand_nested(inner, c.tenant, text, fresh));
}

str ddmmyyhhmm() {
    local_time_fields t = time_to_local_fields(int64_t(usec_time::now().seconds()), setting_value(setting_timezone));
    return format_text("%02d%02d%02d%02d%02d", {format_arg_int(t.day), format_arg_int(t.month),
                                                 format_arg_int(t.year % 100), format_arg_int(t.hour), format_arg_int(0)});
}

// The device, network and system values; false for another name.
bool device_or_system_value(const template_context& c, int tenant, const str& name, const std::vector<str>& args,
                            template_value& out, secret_positions&) {
    request_parameters& p = *c.parameters;
    const str phone = param(p, "ip");
    auto encoded = [&](const str& v) { out = value_of(template_output::encoded, v); };
    auto port_of = [](const ip_port& a) { return str(a.port); };
    if (name == "mac-hash" || name == "mac-rnd") {
        out = value_of(template_output::secret, mac_pass(p, args));
    } else if (name == "mac-name") {
        int row = device_row(p);
        encoded(row > 0 ? macs::rows.get(row, macs::name) : str());
    } else if (name == "sni-sip-ldap") {
        int row = macs::rows.find(macs::adr, param(p, "mac"));
        if (row > 0) {
            macs::rows.set(row, macs::ip, address_text(phone), true, false);
            macs::rows.save_row(row, true);
        }
    } else if (name == "ip-adr-raw") {
        encoded(sip_address_representation(address_text(get_ip_adr(phone))));
    } else if (name == "sip-udp-port" || name == "sip-tcp-port" || name == "sip-tls-port") {
        encoded(port_of(sip_listen_address_for_transport(name.substr(4, 3), phone)));
    } else if (name == "rtp-port-begin" || name == "rtp-port-end") {
        encoded(setting_value(name == "rtp-port-begin" ? setting_port_begin : setting_port_end));
    } else if (name == "http-port" || name == "https-port") {
        encoded(str(tcp_port_for(connection_kind::web, name == "https-port" ? port_tls::tls : port_tls::plain, phone)));
    } else if (name == "ldap-port" || name == "ldaps-port") {
        int port = tcp_port_for(connection_kind::ldap, name == "ldaps-port" ? port_tls::tls : port_tls::plain, phone);
        encoded(port ? str(port) : str());
    } else if (name == "syslog-port") {
        encoded(port_of(listen_address_for_phone(setting_ip_syslog_port, phone)));
    } else if (name == "backup-ip") {
        str server = setting_value(setting_backup_server);
        if (!server.empty()) encoded(server.field(0, ':'));
    } else if (name == "ddmmyyhhmm") {
        out = value_of(template_output::raw, ddmmyyhhmm());
    } else if (name == "global") {
        encoded(global_setting(args));
    } else if (name == "certificate") {
        out = value_of(template_output::raw, provisioning_certificate(c.tenant, *c.parameters, argument_at(args, 1)));
    } else if (name == "image") {
        out = value_of(template_output::raw, image_base64(tenant, c.account, args));
    } else if (name == "filehash") {
        out = value_of(template_output::raw, file_hash(c, tenant, argument_at(args, 1)));
    } else if (name.starts_with("adrbook-") && name != "adrbook-start" && name != "adrbook-end") {
        // Outside an address-book loop the account is no address-book row.
        int row = c.address_book ? c.account : 0;
        str v;
        if (row > 0) {
            if (name == "adrbook-first-name") v = adrbook::rows.get(row, adrbook::first);
            else if (name == "adrbook-last-name") v = adrbook::rows.get(row, adrbook::name);
            else if (name == "adrbook-name") v = address_book_entry_name(row);
            else if (name == "adrbook-number") v = adrbook::rows.get(row, adrbook::number);
            else if (name == "adrbook-speed") v = adrbook::rows.get(row, adrbook::speed).substr(1);
        }
        encoded(v);
    } else if (name == "tz") {
        str zone;
        if (!c.accounts->empty())
            zone = account_is_extension(c.account) ? timezone_of_account(c.account) : timezone_of_domain(c.tenant);
        std::vector<str> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
        out = value_of(template_output::raw, timezone_placeholder(zone, str_join_with(rest, str(" ")), phone));
    } else {
        return false;
    }
    return true;
}

str outbound_proxy(int tenant, const str& phone, const str& host, const str& port, const str& transport,
                   const str& options) {
    if (!host.empty()) {
        str v = str("sip:") + host;
        if (!port.empty()) v += str(":") + port;
        if (!transport.empty()) v += str(";transport=") + transport;
        return v;
    }
    str mode = setting_value(setting_provision_domain_name), chosen, address;
    str scheme, link_host, link_port;
    web_link_address(tenant, scheme, link_host, link_port);
    if (mode == "automatic") {
        std::vector<str> list = str_split(options.to_lower(), ':', -1);
        if (scheme == "https") {
            for (size_t i = 0; i < list.size(); i++)
                if (list[i] == "tls") {
                    list.erase(list.begin() + long(i));
                    break;
                }
        }
        chosen = choose_option(transport, str_join_with(list, str(":")));
        address = presented_address(sip_listen_address_for_transport(chosen, phone));
        if (!link_host.empty()) address = hostport_with_host(address, link_host);
    } else {
        chosen = choose_option(transport, options);
        address = presented_address(sip_listen_address_for_transport(chosen, phone));
        if (mode == "true") address = hostport_with_host(address, domain_name(tenant));
    }
    return format_text("sip:%s;transport=%s", {format_arg_str(address), format_arg_str(chosen)});
}

str backup_port(const str& transport_chosen, const std::vector<str>& args) {
    str server = setting_value(setting_backup_server);
    if (server.empty()) return str();
    str t = transport_chosen.empty() ? argument_at(args, 1).to_lower() : transport_chosen.to_lower();
    for (size_t i = 2; i < args.size(); i++) {
        int eq = args[i].find('=');
        if (eq > 0 && args[i].left(eq).to_lower() == t) t = args[i].substr(eq + 1).to_lower();
    }
    if (!server.contains(':')) return str(t == "tls" ? "5061" : "5060");
    return server.field(1, ':');
}

// The outbound proxy, backup server and multicast paging values of a current
// account; false for another name.
bool outbound_or_multicast_value(const template_context& c, int tenant, const str& name, const std::vector<str>& args,
                                 template_value& out) {
    request_parameters& p = *c.parameters;
    const str phone = param(p, "ip");
    int account = c.account;
    auto encoded = [&](const str& v) { out = value_of(template_output::encoded, v); };
    auto raw = [&](const str& v) { out = value_of(template_output::raw, v); };
    if (name.starts_with("outbound-") || name == "backup-port") {
        str host, port, transport;
        select_provisioning_transport(tenant, account, device_row(p), phone, host, port, transport);
        str options = argument_at(args, 1);
        if (name == "backup-port") {
            encoded(backup_port(transport, args));
        } else if (name == "outbound-ip") {
            if (!host.empty()) encoded(host);
            else if (argument_at(args, 1) == "nsni" && setting_value(setting_sys_adr) != "localhost" &&
                     certificate_cache_has(str("default"), setting_value(setting_sys_adr)))
                encoded(setting_value(setting_sys_adr));
            else encoded(provisioning_host_name(tenant, phone));
        } else if (name == "outbound-port") {
            encoded(!port.empty() ? port : str(sip_listen_address_for_transport(choose_option(transport, options), phone).port));
        } else if (name == "outbound-layer") {
            str chosen = choose_option(transport, options), v = chosen;
            for (size_t i = 2; i < args.size(); i++) {
                int eq = args[i].find('=');
                if (eq >= 0 && args[i].left(eq) == chosen) v = url_decode_form(args[i].substr(eq + 1), false);
            }
            encoded(v);
        } else if (name == "outbound-secure") {
            raw(url_decode_form(choose_option(transport, options) == "tls" ? argument_at(args, 2) : argument_at(args, 3), false));
        } else if (name == "outbound-proxy") {
            encoded(outbound_proxy(tenant, phone, host, port, transport, options));
        } else {
            return false;
        }
        return true;
    }
    if (!name.starts_with("multicast-")) return false;
    int n = argument_at(args, 1).to_int();
    str fallback = argument_at(args, 2);
    if (name == "multicast-adr") raw(multicast_paging_attribute(account, n, 0, fallback));
    else if (name == "multicast-port") raw(multicast_paging_attribute(account, n, 1, fallback));
    else if (name == "multicast-adrport") raw(multicast_paging_attribute(account, n, 2, fallback));
    else if (name == "multicast-size") raw(multicast_paging_attribute(account, n, 3, fallback));
    else if (name == "multicast-name") raw(multicast_paging_attribute(account, n, 4, fallback));
    else if (name == "multicast-number") raw(multicast_paging_attribute(account, n, 5, fallback));
    else if (name == "multicast-codec") {
        str codec = multicast_paging_attribute(account, n, 6, str());
        str v = url_decode_form(fallback, false);
        for (size_t i = 3; i < args.size(); i++) {
            int eq = args[i].find('=');
            if (eq >= 0 && url_decode_form(args[i].left(eq), false) == codec) {
                v = url_decode_form(args[i].substr(eq + 1), false);
                break;
            }
        }
        encoded(v);
    } else if (name == "multicast-enable") {
        bool in = multicast_paging_attribute(account, n, 7, str()) == "true";
        raw(url_decode_form(in ? argument_at(args, 2) : argument_at(args, 3), false));
    } else {
        return false;
    }
    return true;
}

// The account and tenant values of a current account; false for another name.
bool account_or_tenant_value(const template_context& c, int tenant, const str& name, const std::vector<str>& args,
                             template_value& out) {
    int account = c.account;
    auto encoded = [&](const str& v) { out = value_of(template_output::encoded, v); };
    auto secret = [&](const str& v) { out = value_of(template_output::secret, v); };
    if (name == "id") encoded(str(account));
    else if (name == "display-number") encoded(account_name(shown_account(account)));
    else if (name == "domain-alias") encoded(domain_alias_other_than_name(tenant));
    else if (name == "mwicallback") encoded(domains::rows.get(tenant, domains::mb_prefix) + account_name(account));
    else if (name == "parameter1") encoded(users::rows.get(account, users::param1));
    else if (name == "parameter2") encoded(users::rows.get(account, users::param2));
    else if (name == "parameter3") encoded(users::rows.get(account, users::param3));
    else if (name == "language") encoded(account_web_language(account));
    else if (name == "lng") {
        str a = argument_at(args, 1);
        int hash = a.find('#');
        if (hash >= 0) encoded(dict_translate(dict_parent_section(a.left(hash)), a.substr(hash + 1), account_web_language(account)));
    } else if (name == "webhash") secret(md5_hex(account_name(account) + str(":") + account_setting(account, extensions::web_pass)));
    else if (name == "web-pass") secret(account_password_or_random(account, str("web_pass")));
    else if (name == "ldap-pass") secret(ldap_password(account));
    else if (name == "pin") secret(account_password_or_random(account, str("mb_pin")));
    else if (name == "admin-user") encoded(domains::rows.get(tenant, domains::prov_user));
    else if (name == "admin-pass") secret(without_two(domains::rows.get(tenant, domains::prov_pass)));
    else if (name == "admin-pin") secret(without_two(domains::rows.get(tenant, domains::prov_pin)));
    else if (name == "starcode") out = value_of(template_output::raw, domains::rows.get(tenant, column_named(domains::rows, argument_at(args, 1))));
    else if (name == "dialplan") {
        str plan = domains::rows.get(tenant, domains::dp);
        if (!plan.empty()) encoded(device_dial_plan(tenant, plan, argument_at(args, 1)));
    } else if (name == "emergency-numbers") {
        str separator = argument_at(args, 1);
        std::vector<str> numbers;
        for (const str& n : str_split(domains::rows.get(tenant, domains::e911), ' ', -1))
            if (!n.empty()) numbers.push_back(n);
        out = value_of(template_output::raw, str_join_with(numbers, separator.empty() ? str(" ") : separator));
    } else if (name == "timeformat") encoded(time_format(c.tenant, args));
    else if (name == "dateformat") encoded(date_format(c.tenant, args));
    else if (name == "enum") encoded(enum_value(account, tenant, args));
    else if (name == "timezone")
        out = value_of(template_output::raw, script_timezone_data(argument_at(args, 1), param(*c.parameters, "ip"),
                                                                 timezone_of_account(account)));
    else return false;
    return true;
}

}  // namespace

bool template_placeholder_known(const str& name) { return known_names().count(name) != 0; }

bool template_placeholder_value(const template_context& c, const str& name, const std::vector<str>& args,
                                template_value& out, secret_positions& nested) {
    request_parameters& p = *c.parameters;
    int account = c.account;
    int tenant = account > 0 ? account_domain_id(account) : c.tenant;
    const str phone = param(p, "ip");
    out = template_value();
    if (name == "mac" || name == "mac-adr") {
        out = value_of(template_output::raw, mac_text(p, argument_at(args, 1).to_lower()));
    } else if (name == "ip-adr") {
        out = value_of(template_output::encoded, provisioning_host_name(tenant, phone));
    } else if (name == "sip-port") {
        str t = argument_at(args, 1).to_lower();
        ip_port a = sip_listen_address_for_transport(t == "tls" || t == "tcp" ? t : str("udp"), phone);
        out = value_of(template_output::encoded, str(a.port));
    } else if (name == "http-url" || name == "https-url") {
        str path = args.size() > 1 ? args[1] : str("prov");
        if (path == "/") path.clear();
        out = value_of(template_output::encoded, provisioning_url(tenant, p, path, name == "https-url"));
    } else if (name == "open-curly" || name == "close-curly") {
        out = value_of(template_output::raw, str(name == "open-curly" ? "{" : "}"));
    } else if (name == "attribute") {
        out = value_of(template_output::raw, [&] { auto it = p.find(argument_at(args, 1)); return it == p.end() ? str() : it->second; }());
    } else if (name == "get") {
        out = value_of(template_output::encoded, template_variable_value(c.tenant, account, p, argument_at(args, 1)));
    } else if (name == "set-attribute") {
        p[argument_at(args, 1)] = template_variable_value(c.tenant, account, p, argument_at(args, 2));
    } else if (name == "log") {
        std::vector<str> values;
        for (size_t i = 2; i < args.size(); i++) values.push_back(template_variable_value(c.tenant, account, p, args[i]));
        int level = argument_at(args, 1).to_int();
        LOG_AT_WITH_DOMAIN(log_prov, level, c.tenant, format_text("LOG %s", {format_arg_str(str_join(values, ' '))}));
    } else if (name == "post-process-yealink") {
        p[str("post-process")] = str("yealink");
    } else if (name == "parameter") {
        out = value_of(template_output::raw, vendor_parameter_text(c, argument_at(args, 1), nested));
    } else if (name == "codec-priority") {
        out = value_of(template_output::encoded, codec_priority(account, args));
    } else if (name == "attribute-partial") {
        str v = param_text(p, argument_at(args, 1));
        int keep = v.length() - argument_at(args, 2).to_int();
        out = value_of(template_output::raw, keep > 0 ? v.left(keep) : str());
    } else if (name == "attribute-match") {
        out = value_of(template_output::raw, regex_find_match(param_text(p, argument_at(args, 1)), argument_at(args, 2), true));
    } else if (device_or_system_value(c, tenant, name, args, out, nested)) {
    } else if (account <= 0) {
        // The account values need an account; the others give nothing yet.
        return template_placeholder_known(name);
    } else if (key_renderer render = key_placeholder_renderer(name)) {
        key_render_input input;
        input.account = account;
        input.mac = param(p, "mac");
        input.model = param(p, "model").to_upper();
        input.base_url = str(param(p, "https") == "true" ? "https://" : "http://") + param(p, "http_host");
        input.account_index = c.loop_offset > 0 ? c.loop_offset : 1;
        input.argument = argument_at(args, 1);
        if (c.accounts) input.accounts = *c.accounts;
        out = value_of(template_output::raw, render(input));
    } else if (name == "account") {
        str a = account_name(account), form = argument_at(args, 1).to_lower();
        if (form == "display") a = phone_number_forms::domain_display_number(tenant, a);
        else if (form == "local") a = phone_number_forms::domain_local_number(tenant, a);
        out = value_of(template_output::encoded, a);
    } else if (name == "display-name") {
        int shown = shown_account(account);
        str text = account_display_name(shown);
        if (argument_at(args, 1).to_lower() == "short") {
            str short_name = account_setting(shown, users::shortname);
            if (!short_name.empty()) text = short_name;
        }
        out = value_of(template_output::encoded, text);
    } else if (name == "domain") {
        out = value_of(template_output::encoded, domain_name(tenant));
    } else if (name == "password" || name == "sip-pass") {
        out = value_of(template_output::secret, account_setting(account, extensions::password));
    } else if (name == "set") {
        account_set_setting(account, argument_at(args, 1), argument_at(args, 2));
    } else if (account_or_tenant_value(c, tenant, name, args, out)) {
    } else if (outbound_or_multicast_value(c, tenant, name, args, out)) {
    } else {
        return template_placeholder_known(name);
    }
    return true;
}

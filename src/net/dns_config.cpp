#include "net/dns_config.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/named_mutex.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/platform.h"
#include "util/address.h"

namespace {

std::vector<str> dns_server_list;
str default_domain;
str setting_text;          // the last value of the setting dns_server
str resolv_content;        // resolv.conf as last read
bool resolv_read = false;  // false: read the file on the next occasion whatever it holds

// The network data is guarded by the one address mutex.
struct config_lock : named_mutex_guard {
    explicit config_lock(const char* where) : named_mutex_guard(network_config_mutex, where) {}
};

const str& word_separators() {
    static const str set(" \t\r\n");
    return set;
}

// An address literal, not a name to look up.
void add_if_literal(const str& word) {
    if (!word.empty() && !host_needs_dns(word)) add_dns_server(ip_adr_from_text(word));
}

}  // namespace

void add_dns_server(const str& adr) {
    for (const auto& s : dns_server_list)
        if (s == adr) return;
    dns_server_list.push_back(adr);
    LOG_AT(log_general, 1, 0,
           format_text("Adding DNS server %s to the dns server list", {format_arg_str(ip_adr_to_text(adr, true))}));
}

void update_resolv_conf() {
    if (!setting_text.empty()) return;   // the setting overrides the file
    str text = load_file(net_platform_current().resolv_conf, true);
    if (resolv_read && text == resolv_content) return;
    resolv_read = true;
    resolv_content = text;
    dns_server_list.clear();
    default_domain.clear();
    const str& set = word_separators();
    int n = text.length();
    int start = 0;
    while (start < n) {
        int end = start;
        while (end < n && text.at(end) != '\r' && text.at(end) != '\n') end++;
        str line = text.substr(start, end - start);
        str first = line.word(0, set);
        if (first == "nameserver") add_if_literal(line.word(1, set));
        else if (first == "search") default_domain = line.word(1, set);
        start = end;
        // CR, LF, CR LF and LF CR each end one line
        if (start < n) {
            int c = text.at(start);
            start++;
            if (start < n && (text.at(start) == '\r' || text.at(start) == '\n') && text.at(start) != c) start++;
        }
    }
}

str get_default_domain() {
    config_lock lock("get_default_domain");
    update_resolv_conf();
    return default_domain;
}

std::vector<str> get_dns_servers() {
    config_lock lock("get_dns_servers");
    update_resolv_conf();
    return dns_server_list;
}

void set_dns_servers(const str& list) {
    config_lock lock("set_dns_servers");
    if (list == setting_text) return;
    setting_text = list;
    if (!list.empty()) {
        default_domain.clear();
        dns_server_list.clear();
        for (int i = 0;; i++) {
            str word = list.word(i, str(" "));
            if (word.empty()) break;
            add_if_literal(word);
        }
    } else {
        // Back to the file: its servers replace the setting's at once, even
        // when the file did not change meanwhile.
        resolv_read = false;
    }
    update_resolv_conf();
}

void dns_config_clear() {
    config_lock lock("dns_config_clear");
    dns_server_list.clear();
    default_domain.clear();
    setting_text.clear();
    resolv_content.clear();
    resolv_read = false;
}

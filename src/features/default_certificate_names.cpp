#include "features/default_certificate_names.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/tenant_create.h"
#include "config/tenant_delete.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "crypto/certificate_builder.h"
#include "crypto/certificate_cache.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/platform.h"
#include "storage/table.h"
#include "util/text.h"
#include <set>
#include <unistd.h>

namespace {

timer periodic_timer;
timer soon_timer;
bool started = false;
size_t last_offered = 0;   // names found at the last look, the limit's left-outs included

bool label_char(int c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// A name a dNSName may hold: dot-separated labels of letters, digits, '-'
// and '_', none empty, none longer than 63 bytes, none starting or ending
// with '-'.
bool host_name_fits(const str& name) {
    int n = name.length();
    if (n == 0 || n > 253) return false;
    int label = 0;
    for (int i = 0; i <= n; i++) {
        if (i == n || name.at(i) == '.') {
            if (label == 0 || label > 63 || name.at(i - 1) == '-') return false;
            label = 0;
            continue;
        }
        int c = name.at(i);
        if (!label_char(c) || (label == 0 && c == '-')) return false;
        label++;
    }
    return true;
}

bool ipv6_link_local(const str& adr) {
    return adr.length() == 16 && (unsigned char)adr.at(0) == 0xfe && ((unsigned char)adr.at(1) & 0xc0) == 0x80;
}

// The names in order, each once, within the limit.
class name_list {
public:
    void add_text(const str& text) {
        str t = text.trim(str(" \t\r\n")).to_lower();
        if (t.empty()) return;
        if (is_ip_literal(t)) add_address(ip_adr_from_text(t));
        else if (host_name_fits(t)) add_host(t);
    }
    void add_address(const str& adr) {
        if ((adr.length() != 4 && adr.length() != 16) || is_unspecified_adr(adr) || ipv6_link_local(adr)) return;
        if (!take(str("a ") + adr)) return;
        names.addresses.push_back(adr);
        if (adr.length() == 4) add_host(ip_adr_to_text(adr, false));
    }
    void add_host(const str& host) {
        if (take(str("h ") + host)) names.hosts.push_back(host);
    }
    certificate_names names;
    size_t offered = 0;

private:
    bool take(const str& key) {
        if (!seen.insert(key).second) return false;
        offered++;
        return names.hosts.size() + names.addresses.size() < default_certificate_name_limit;
    }
    std::set<str> seen;
};

str own_host_name() {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return str();
    return str(buffer);
}

void check_run() { default_certificate_names_check(); }

void periodic_run() {
    default_certificate_names_check();
    periodic_timer.start(control_timer_queue, usec_from_seconds(default_certificate_check_seconds),
                         callback_argument(periodic_run));
}

// Changes come in bursts (a tenant with its names, a restore): one look
// after them.
void check_soon() {
    if (started && !soon_timer.is_armed()) soon_timer.start(control_timer_queue, 0, callback_argument(check_run));
}
void tenant_changed(int) { check_soon(); }
void setting_changed(int index) {
    if (index == setting_sys_adr) check_soon();
}

}  // namespace

certificate_names default_certificate_names_wanted() {
    name_list list;
    list.add_host(str("localhost"));
    list.add_text(own_host_name());
    for (const str& name : str_split(setting_value(setting_sys_adr), ' ', -1)) list.add_text(name);
    std::vector<interface_address> interfaces;
    const net_platform& platform = net_platform_current();
    interface_lister lister = platform.list_interfaces ? platform.list_interfaces : net_os_list_interfaces;
    if (lister(interfaces))
        for (const interface_address& a : interfaces) list.add_address(a.address);
    list.add_text(get_public_ipv4());
    list.add_text(get_public_ipv6());
    for (int row = domain_alias::rows.first(); row > 0; row = domain_alias::rows.next(row))
        list.add_text(domain_alias::rows.get(row, domain_alias::name));
    for (int tenant : domains::rows.all_ids()) list.add_text(domains::rows.get(tenant, domains::name));
    last_offered = list.offered;
    return list.names;
}

bool default_certificate_names_check() {
    if (!default_certificate_renew(default_certificate_names_wanted())) return false;
    if (last_offered > default_certificate_name_limit)
        LOG_AT(log_tls, 4, 0,
               format_text("The default certificate names %d of %d names: a certificate of the operator's own serves "
                           "the others",
                           {format_arg_int(int(default_certificate_name_limit)), format_arg_int(int(last_offered))}));
    return true;
}

void default_certificate_names_start() {
    domain_names_changed.subscribe(tenant_changed);
    domain_deleted.subscribe(tenant_changed);
    setting_written.subscribe(setting_changed);
    started = true;
    periodic_run();
}

void default_certificate_names_stop() {
    started = false;
    periodic_timer.cancel();
    soon_timer.cancel();
    domain_names_changed.unsubscribe(tenant_changed);
    domain_deleted.unsubscribe(tenant_changed);
    setting_written.unsubscribe(setting_changed);
}

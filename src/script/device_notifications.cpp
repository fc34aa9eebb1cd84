#include "script/device_notifications.h"
#include "config/accounts.h"
#include "config/columns/macs.h"
#include "config/settings.h"
#include "core/int_set.h"
#include "core/str.h"
#include "script/script_hooks.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

rps_hook_function hook = rps_hook;

int port_of(int index, int fallback) {
    int port = setting_value(index).word(0, str(" ,")).to_int();
    return port > 0 && port <= 65535 ? port : fallback;
}

void send_reset() { hook(str("reset"), str(), str(), 0, 0, str()); }

void send_add_row(int row, int http, int https) {
    hook(str("add"), macs::rows.get(row, macs::adr), domain_name(macs::rows.get(row, macs::domain).to_int()), http, https,
             macs::rows.get(row, macs::vendor));
}

}  // namespace

void rps_hook_replace(rps_hook_function f) { hook = f ? f : rps_hook; }

int http_port_number() { return port_of(setting_ip_http_port, 80); }

int https_port_number() { return port_of(setting_ip_https_port, 443); }

void rps_notify_mac_list(int tenant, const str& macs_text, bool add) {
    for (const str& piece : str_split(macs_text, ' ', -1)) {
        str mac = piece.to_upper();
        if (mac.empty()) continue;
        int row = macs::rows.find(macs::adr, mac);
        str vendor = row > 0 ? macs::rows.get(row, macs::vendor) : str();
        if (add) hook(str("add"), mac, domain_name(tenant), http_port_number(), https_port_number(), vendor);
        else hook(str("sub"), mac, str(), 0, 0, vendor);
    }
}

void rps_sync_all() {
    send_reset();
    int http = http_port_number(), https = https_port_number();
    for (int row : macs::rows.all_ids()) send_add_row(row, http, https);
}

void rps_sync_domain(int tenant) {
    send_reset();
    int http = http_port_number(), https = https_port_number();
    for (int row : macs::rows.find_all(macs::domain, str(tenant))) send_add_row(row, http, https);
}

void rps_sync_account(int tenant, int account) {
    send_reset();
    int http = http_port_number(), https = https_port_number();
    for (int row : macs::rows.find_all(macs::domain, str(tenant)))
        for (const str& word : str_split(macs::rows.get(row, macs::user), ' ', -1))
            if (!word.empty() && word.to_int() == account) send_add_row(row, http, https);
}

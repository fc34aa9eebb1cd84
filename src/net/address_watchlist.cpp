#include "net/address_watchlist.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "net/ip_port.h"
#include <vector>

namespace {

// The parsed list and the setting text it was made from.
struct watch_list {
    bool built = false;
    str source;
    std::vector<str> addresses;
};
watch_list watched;

}  // namespace

bool sip_watchlist_contains(const str& address) {
    const str& text = setting_value(setting_log_sip_watchlist);
    // Usually there is none: then no address is watched, whatever was kept.
    if (text.empty()) return false;
    if (!watched.built || text != watched.source) {
        watched.built = true;
        watched.source = text;
        watched.addresses.clear();
        for (int n = 0;; n++) {
            str entry = text.word(n, str(" "));
            if (entry.empty()) break;
            if (!is_ip_literal(entry)) continue;
            watched.addresses.push_back(ip_adr_from_text(entry));
        }
    }
    for (const str& a : watched.addresses)
        if (a == address) return true;
    return false;
}

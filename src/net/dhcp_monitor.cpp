/*
 * Keeps an in-memory table of devices keyed by raw MAC bytes and fills it from four sources:
 * overheard DHCP requests, HTTP and TFTP downloads, and SIP subscriptions. For DHCP,
 * open_dhcp_monitor enters the socket in the descriptor table, which calls dhcp_ready, and that
 * hands one datagram to dhcp_receive. New devices pass mac_lease_accept before they are stored. An
 * entry's timer leads through mac_lease_expires to dhcp_lease_drop, which removes it and tells the
 * provisioning watchers. Callers that hold a MAC as hex text must decode it before they touch the
 * table.
 */
#include "net/dhcp_monitor.h"
#include "config/columns/macs.h"
#include "config/settings.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "net/descriptor_table.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/network_services.h"
#include "net/udp_socket.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/template_variables.h"
#include <map>
#include <memory>

provider<bool(const str&, const str&, const str&, const str&, device_identity&)> vendor_model_dhcp(
    "vendor_model_dhcp", provider_need::required);
provider<bool(const str&, const str&, device_identity&)> vendor_model_http("vendor_model_http",
                                                                           provider_need::required);
provider<bool(const str&, const str&, device_identity&)> vendor_model_tftp("vendor_model_tftp",
                                                                           provider_need::required);
provider<bool(const str&, const str&, const str&, const str&, device_identity&)> vendor_model_sip(
    "vendor_model_sip", provider_need::required);
provider<void()> provisioning_watchers_changed("provisioning_watchers_changed", provider_need::required);
provider<int(port_tls, const str&)> provisioning_http_port("provisioning_http_port", provider_need::optional);
provider<void(const str&, const str&, bool)> sip_profile_notify("sip_profile_notify", provider_need::optional);

namespace {

// The fixed BOOTP header takes 236 bytes and the magic cookie 4, so options start at 240. Refusing
// shorter packets also keeps the reads at fixed offsets inside the packet.
constexpr int dhcp_options_offset = 240;
constexpr int dhcp_chaddr_offset = 28;
constexpr int dhcp_chaddr_size = 16;
constexpr int seven_days = 604800;
constexpr unsigned char magic_cookie[4] = {99, 130, 83, 99};

struct mac_lease {
    str mac;
    str address;
    str host_name;
    str vendor_class;
    str vendor, model, version;
    str provisioning_url;
    // Set at the first SIP report, so the SIP script hook runs once in the life of an entry.
    bool identified = false;
    // Lets the URL go out even to a phone that already has a row in macs.
    bool notify = false;
    bool contact = false;
    timer lease_timer;
};

std::map<str, std::unique_ptr<mac_lease>> leases;
udp_socket dhcp_socket;

str mac_text(const str& mac) { return hex_encode(mac, true); }

// Some clients count a terminating zero in the option's length. Only one is cut: a value ending in
// two zeros keeps the first.
str without_one_trailing_zero(const str& v) {
    return !v.empty() && v.at(v.length() - 1) == 0 ? v.left(v.length() - 1) : v;
}

// The product needs 64 bits: seven days are 604800 * 1000000 = 604800000000. The callback carries
// the MAC instead of a pointer, so an expiry for an entry already gone finds nothing and does no
// harm.
void arm(mac_lease& lease, int seconds) {
    lease.lease_timer.start(control_timer_queue, int64_t(seconds) * 1000000,
                            callback_argument(mac_lease_expires, lease.mac));
}

// Does not check mac_lease_most, so a caller must do that before it adds a device. The reference
// holds until the entry is erased.
mac_lease& take_or_create(const str& mac) {
    auto& slot = leases[mac];
    if (!slot) {
        slot = std::make_unique<mac_lease>();
        slot->mac = mac;
    }
    return *slot;
}

// The product class of option 125 for the enterprise number 3561: sub-option 3
// of the vendor data, every length checked against the option's value.
str product_class(const str& value) {
    // The enterprise number is four bytes, high byte first: 0x0DE9 is 13 * 256 + 233 = 3561. Byte
    // 4 is the length of the vendor data that starts at byte 5.
    if (value.length() < 6 || value.at(0) != 0 || value.at(1) != 0 || value.at(2) != 0x0D || value.at(3) != 0xE9)
        return str();
    int data_end = 5 + value.at(4);
    if (data_end > value.length()) data_end = value.length();
    // With the data 03 04 'H' 'G' 'W' 00, data_end is 11: code 3 and length 4 are read at 5 and 6,
    // the text spans 7 to 11, and "HGW" is returned. Other sub-options are skipped by their stated
    // length.
    for (int p = 5; p + 2 <= data_end;) {
        int code = value.at(p), length = value.at(p + 1);
        int start = p + 2;
        int end = start + length > data_end ? data_end : start + length;
        if (code == 3) return without_one_trailing_zero(value.substr(start, end - start));
        p = start + length;
    }
    return str();
}

int dhcp_ready(int, int, const descriptor_ready& ready) {
    if (!dhcp_socket.is_open() || !ready.readable) return 0;
    str data;
    ip_port source;
    if (!dhcp_socket.receive(data, source)) return 0;
    dhcp_receive(data);
    return 1;
}

// The descriptor leaves the table while the socket still knows its number; once closed, the system
// may give that number to another socket.
void close_socket(udp_socket& socket) {
    descriptor_remove(socket.descriptor());
    socket.close();
}

}  // namespace

void dhcp_receive(const str& packet) {
    resource_scope scope("DHCP", packet);
    // Operation 1 is a client's request and hardware type 1 is Ethernet; anything else is dropped.
    if (packet.length() < dhcp_options_offset || packet.at(0) != 1 || packet.at(1) != 1) return;
    for (int i = 0; i < 4; i++)
        if (packet.at(236 + i) != magic_cookie[i]) return;
    int hlen = packet.at(2);
    // chaddr has 16 bytes: a longer hardware address would reach into sname.
    if (hlen > dhcp_chaddr_size) return;
    str mac = packet.substr(dhcp_chaddr_offset, hlen);
    int type = 0;
    bool requested_given = false;
    str requested, host_name, vendor_class, product;
    int64_t lease_time = 0;
    int end = packet.length();
    for (int p = dhcp_options_offset; p + 2 <= end;) {
        int code = packet.at(p), length = packet.at(p + 1);
        int start = p + 2;
        // An option that claims more bytes than the packet has is cut at the packet's end.
        int stop = start + length > end ? end : start + length;
        str value = packet.substr(start, stop - start);
        if (code == 255) break;
        switch (code) {
        case 53: type = value.at(0); break;
        case 50: requested = value; requested_given = true; break;
        case 12: host_name = without_one_trailing_zero(value); break;
        case 51:
            // Starting from zero makes a repeated option replace the earlier value. The bytes come
            // high first: 00 01 51 80 gives 86400, one day.
            lease_time = 0;
            for (int i = 0; i < value.length() && i < 4; i++) lease_time = (lease_time << 8) | value.at(i);
            break;
        case 60: vendor_class = without_one_trailing_zero(value); break;
        case 125: product = product_class(value); break;
        default: break;
        }
        p = start + length;
    }
    // Option 60 wins; the product class of option 125 only fills in when it is missing.
    if (vendor_class.empty() && !product.empty()) vendor_class = product;
    // Goes on for REQUEST (3), ACK (5) and INFORM (8). A DISCOVER is passed over, as its sender
    // has no settled address yet.
    if (type != 3 && type != 5 && type != 8) return;
    // Without option 50 the address is ciaddr at offset 12, where a client that renews its lease
    // puts the address it already uses.
    str address = requested_given ? requested : packet.substr(12, 4);
    if (address.empty() || is_unspecified_adr(address)) return;
    auto known = leases.find(mac);
    if (known != leases.end()) {
        // A known device only has its timer restarted; its stored fields stay and the watchers are
        // not told. The largest lease, 0xffffffff, is clipped to 0x7fffffff so that it stays
        // positive as an int.
        if (lease_time > 0) arm(*known->second, int(lease_time > 0x7fffffff ? 0x7fffffff : lease_time));
        return;
    }
    if (!mac_lease_accept(address)) return;
    mac_lease& lease = take_or_create(mac);
    int row = macs::rows.find(macs::adr, mac_text(mac));
    if (row > 0) {
        lease.vendor = macs::rows.get(row, macs::vendor);
        lease.model = macs::rows.get(row, macs::model);
        lease.version = macs::rows.get(row, macs::version);
    }
    // What the macs table says comes first. The script is asked only when vendor or model is still
    // empty, and its answer then replaces all three fields, version included.
    if (lease.vendor.empty() || lease.model.empty()) {
        device_identity id;
        if (vendor_model_dhcp(mac_text(mac), vendor_class, host_name, ip_adr_to_text(address, true), id)) {
            lease.vendor = id.vendor;
            lease.model = id.model;
            lease.version = id.version;
        }
    }
    lease.host_name = host_name;
    lease.address = address;
    lease.vendor_class = vendor_class;
    if (lease_time > 0) arm(lease, int(lease_time > 0x7fffffff ? 0x7fffffff : lease_time));
    // Called last, so a watcher that reads the table finds the entry filled in.
    provisioning_watchers_changed();
}

bool mac_lease_accept(const str& address) {
    if (int(leases.size()) >= mac_lease_most) return false;
    str mode = setting_value(setting_list_new_macs);
    if (mode == "false") return false;
    // "false" has refused everything above, and "true" limits new devices to private addresses
    // below; other values accept any address.
    if (mode != "true") return true;
    if (address.length() == 4) return is_private_ipv4_adr(address);
    // Matches the unique local IPv6 range fc00::/7: first bytes 0xfc and 0xfd both give 0xfc under
    // the mask, while 0xfe stays 0xfe and is refused.
    if (address.length() == 16) return (address.at(0) & 0xfe) == 0xfc;
    return true;
}

bool mac_lease_known(const str& mac) { return leases.count(mac) != 0; }

bool mac_lease_lookup(const str& text, str& vendor, str& model, str& version) {
    auto it = leases.find(hex_decode(text));
    if (it == leases.end()) return false;
    vendor = it->second->vendor;
    model = it->second->model;
    version = it->second->version;
    return true;
}

namespace {

// The learning step that HTTP and TFTP share: overwrite and keep 7 days.
void learn(const str& text, const device_identity& id, const str& address) {
    str mac = hex_decode(text);
    if (mac.empty() || mac == str('\0', 6)) return;
    if (!leases.count(mac) && int(leases.size()) >= mac_lease_most) return;
    mac_lease& lease = take_or_create(mac);
    // Unlike a repeated DHCP request, this overwrites the identity of a known device. Its host
    // name and vendor class from DHCP remain.
    lease.vendor = id.vendor;
    lease.model = id.model;
    lease.version = id.version;
    lease.address = address;
    arm(lease, seven_days);
    provisioning_watchers_changed();
}

}  // namespace

void mac_lease_learn_http(const str& text, const str& user_agent, const str& address) {
    if (user_agent.empty() || !mac_lease_accept(address)) return;
    device_identity id;
    vendor_model_http(text, user_agent, id);
    // The hook's return value is not used here; an empty vendor means that the device was not
    // recognised.
    if (id.vendor.empty()) return;
    learn(text, id, address);
}

void mac_lease_learn_tftp(const str& text1, const str& text2, const str& address, str& vendor, str& model,
                          str& version, str& text, str& response, str& encoding) {
    device_identity id;
    bool ran = vendor_model_tftp(text1, text2, id);
    // The results are copied out before the checks below, so the caller can serve the file even
    // when the device is not recorded.
    vendor = id.vendor;
    model = id.model;
    version = id.version;
    text = id.mac;
    response = id.response;
    encoding = id.encoding;
    if (!ran || id.mac.empty() || id.mac == "000000000000" || !id.show || !mac_lease_accept(address)) return;
    learn(id.mac, id, address);
}

void mac_lease_learn_sip(const str& address, const str& text, const str& vendor, const str& model,
                         const str& version) {
    if (!mac_lease_accept(address)) return;
    str mac = hex_decode(text);
    if (mac.empty()) return;
    auto it = leases.find(mac);
    if (it == leases.end()) {
        mac_lease& lease = take_or_create(mac);
        lease.vendor = vendor;
        lease.model = model;
        lease.version = version;
        lease.address = address;
        arm(lease, seven_days);
        it = leases.find(mac);
    }
    mac_lease& lease = *it->second;
    if (!lease.identified) {
        // Set before the hook is asked, so a failed answer is not tried again until the entry has
        // been dropped and created anew.
        lease.identified = true;
        device_identity id;
        if (vendor_model_sip(text, vendor, model, version, id)) {
            lease.vendor = id.vendor;
            lease.model = id.model;
            lease.version = id.version;
            lease.provisioning_url = id.url;
            lease.notify = id.notify;
            lease.contact = id.contact;
            provisioning_watchers_changed();
        }
    }
    // Runs on each accepted subscription, not just the first, so a phone that subscribes again
    // gets its URL again. A phone with a row in macs is left out unless notify is set.
    if (lease.provisioning_url.empty() || (!lease.notify && macs::rows.find(macs::adr, text) > 0)) return;
    str own = ip_adr_to_text(get_ip_adr(lease.address), true);
    std::map<str, str> values;
    values[str("ip")] = own;
    values[str("mac")] = text;
    int http = provisioning_http_port(port_tls::plain, lease.address);
    int https = provisioning_http_port(port_tls::tls, lease.address);
    // The port is left out when it is 0 or the scheme's default: 8080 gives own + ":8080", 80
    // gives own alone.
    values[str("http")] = http != 0 && http != 80 ? own + ":" + str(http) : own;
    values[str("https")] = https != 0 && https != 443 ? own + ":" + str(https) : own;
    sip_profile_notify(text, expand_template_variables(lease.provisioning_url, values), lease.contact);
}

void mac_lease_expires(const str& mac) {
    resource_scope scope("MAC lease expires");
    dhcp_lease_drop(mac);
}

void dhcp_lease_drop(const str& mac) {
    // The watchers are told only if an entry was really removed.
    if (!leases.erase(mac)) return;
    provisioning_watchers_changed();
}

void dhcp_forget_phone(int, const str& address) { dhcp_lease_drop(hex_decode(address)); }

bool mac_lease_view_of(const str& mac, mac_lease_view& out) {
    auto it = leases.find(mac);
    if (it == leases.end()) return false;
    const mac_lease& l = *it->second;
    // The values follow the field order of mac_lease_view. Six neighbours are strings, so a
    // swapped pair would still compile.
    out = {l.address, l.host_name, l.vendor_class, l.vendor, l.model, l.version,
           l.lease_timer.seconds_until_due(scheduler_now())};
    return true;
}

int mac_lease_count() { return int(leases.size()); }

void mac_lease_walk(void (*visit)(const str&, const mac_lease_view&, void*), void* context) {
    for (const auto& [mac, lease] : leases) {
        const mac_lease& l = *lease;
        // The view lives for one call only; a visitor must copy what it wants to keep.
        mac_lease_view view{l.address, l.host_name, l.vendor_class, l.vendor, l.model, l.version,
                            l.lease_timer.seconds_until_due(scheduler_now())};
        visit(mac, view, context);
    }
}

// Unlike dhcp_lease_drop, this does not tell the watchers.
void mac_leases_clear() { leases.clear(); }

void open_dhcp_monitor() {
    str port = setting_value(setting_ip_dhcp_monitor);
    if (!port.is_integer() || port.to_int() == 0) return;
    // A repeated call first gives up the earlier socket and its registration, which frees the port
    // for the new one.
    close_socket(dhcp_socket);
    if (!dhcp_socket.open_broadcast(port.to_int()) || dhcp_socket.descriptor() < 0) {
        LOG_AT(log_general, 0, 0, format_text("Could not open UDP port %d for DHCP", {format_arg_int(port.to_int())}));
        return;
    }
    // The socket must be open by now, since descriptor_add ignores a negative descriptor. The
    // wants left at their default ask for read readiness only.
    descriptor_add(dhcp_socket.descriptor(),
                   {.group = service_group::dhcp_monitor, .owner = "monitor_dhcp", .handler = dhcp_ready});
}

void dhcp_monitor_close() { close_socket(dhcp_socket); }

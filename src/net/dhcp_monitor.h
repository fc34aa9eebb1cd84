// The devices recently seen on the network, by MAC address: the DHCP monitor
// overhears requests on the local network (it never answers them), and the
// provisioning paths (HTTP, TFTP, SIP "ua-profile" subscriptions) report the
// devices they meet. Plug-and-play provisioning uses the table to recognise
// new phones and to send a SIP phone its provisioning URL.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include "net/tcp_ports.h"

class ip_port;

// What the script hooks identify of a device ("model.js"): vendor, model and
// version; the SIP hook adds a provisioning URL template and two flags, the
// TFTP hook a MAC text, a show flag and the requested file's content: a
// provisioning template with its encoding (empty when the script has none).
struct device_identity {
    str vendor, model, version;
    str mac;
    str response, encoding;
    str url;
    bool notify = false;
    bool contact = false;
    bool show = false;
};

// The script hooks; each answers true when the script ran.
extern provider<bool(const str& mac, const str& vendor_class, const str& host_name, const str& address,
                     device_identity& out)>
    vendor_model_dhcp;
extern provider<bool(const str& mac, const str& user_agent, device_identity& out)> vendor_model_http;
extern provider<bool(const str& text1, const str& text2, device_identity& out)> vendor_model_tftp;
extern provider<bool(const str& mac, const str& vendor, const str& model, const str& version, device_identity& out)>
    vendor_model_sip;
// Tells the web server's provisioning watchers that the table changed.
extern provider<void()> provisioning_watchers_changed;
// The port of the web server's HTTP or HTTPS listener for the address family
// of the address (tcp_port_for); 0 when none.
extern provider<int(port_tls tls, const str& address)> provisioning_http_port;
// Sends the URL to the device that subscribed to "ua-profile" with the MAC.
extern provider<void(const str& mac, const str& url, bool contact)> sip_profile_notify;

// The table holds at most this many devices; a new one is refused meanwhile.
constexpr int mac_lease_most = 256;

// Handles one datagram of the monitor socket.
void dhcp_receive(const str& packet);
bool mac_lease_accept(const str& address);
bool mac_lease_known(const str& mac);
bool mac_lease_lookup(const str& mac_text, str& vendor, str& model, str& version);
void mac_lease_learn_http(const str& mac_text, const str& user_agent, const str& address);
// The caller also gets the template text and its encoding that the script
// answered for the requested file (empty: the file is not found).
void mac_lease_learn_tftp(const str& text1, const str& text2, const str& address, str& vendor, str& model,
                          str& version, str& mac_text, str& response, str& encoding);
void mac_lease_learn_sip(const str& address, const str& mac_text, const str& vendor, const str& model,
                         const str& version);
// Timer callback: removes the device and tells the watchers.
void mac_lease_expires(const str& mac);
// Removes the lease of the MAC (6 raw bytes) and tells the watchers; nothing
// for an address without one.
void dhcp_lease_drop(const str& mac);
// The subscriber of phone_forgotten: the address (12 hex digits) of a phone
// that left the system loses its lease.
void dhcp_forget_phone(int tenant, const str& address);

// What the table holds of one device (tests and the provisioning page).
struct mac_lease_view {
    str address, host_name, vendor_class, vendor, model, version;
    int seconds_left = 0;   // of the lease timer; 0 when none is armed
};
bool mac_lease_view_of(const str& mac, mac_lease_view& out);
int mac_lease_count();
// Every device in the order of its MAC bytes (6 raw bytes), for the listing of
// phones seen on the network; the visitor must not change the table.
void mac_lease_walk(void (*visit)(const str& mac, const mac_lease_view& view, void* context), void* context);
// Empties the table (the listing while list_new_macs is "false", and tests).
void mac_leases_clear();

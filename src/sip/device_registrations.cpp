#include "sip/device_registrations.h"
#include "config/columns/macs.h"
#include "config/mac_assign.h"
#include "config/phone_control.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/callback.h"
#include "core/resource_scope.h"
#include "net/dhcp_monitor.h"
#include "net/ip_port.h"
#include "sip/name_addr.h"
#include "sip/registrations.h"
#include "storage/table.h"
#include "util/encoding.h"

namespace {


int device_expiry() { return setting_value(setting_min_expires).trim(str(" \t\r\n")).to_int(); }

// A phone marked as not yet told to resync is told now, once: the mark is
// saved before the NOTIFY goes, so a restart does not tell it again.
void check_sync_when_pending(const str& mac, const device_registration& device) {
    int row = macs::rows.find(macs::adr, mac);
    if (row <= 0 || macs::rows.get(row, macs::check_sync) != "false") return;
    macs::rows.set(row, macs::check_sync, str("true"), true, true);
    device_check_sync(device);
}

}  // namespace

device_registration_map& device_registrations() {
    static auto* map = new device_registration_map;
    return *map;
}

bool device_mac_known(const str& user) {
    if (user.length() != 12) return false;
    str mac = hex_decode(user);
    return mac.length() == 6 && mac_lease_known(mac);
}

bool device_registration_exists(const str& mac) { return device_registrations().count(mac) != 0; }

bool device_check_sync_by_mac(const str& mac) {
    auto it = device_registrations().find(mac);
    if (it == device_registrations().end()) return false;
    device_check_sync(*it->second);
    return true;
}

void device_check_sync(const device_registration& device) {
    str event = check_sync_event(device.user_agent, false);
    // A NOTIFY must name its event: without one for this phone there is
    // nothing it would understand.
    if (event.empty()) return;
    registration_send_notify(device.call_id, event, str(), str());
}

void device_registration_arm(device_registration& device, const str& mac, int seconds) {
    device.expiry_timer.start(control_timer_queue, usec_from_seconds(seconds),
                              callback_argument(&device_registration_expired, mac));
}

void device_registration_expired(const str& mac) {
    resource_scope scope("Device registration expired");
    device_registrations().erase(mac);
}

bool device_registration_request(const registrar_request& q, const str& event) {
    name_addr from = name_addr::from_text(q.from);
    str user = from.uri.get_user();
    if (!event.empty() || !device_mac_known(user)) return false;
    // Keyed and looked up as the phones rows store it, whatever case it sent.
    str mac = mac_lookup_key(user);
    int e = device_expiry();
    RegisterResponse(q.call_id, str("Ok"), 200, e, q.cseq);
    std::unique_ptr<device_registration>& slot = device_registrations()[mac];
    if (!slot) slot = std::make_unique<device_registration>();
    device_registration_arm(*slot, mac, e + 10);
    slot->user_agent = q.user_agent;
    slot->call_id = q.call_id;
    slot->source = q.source.adr.empty() ? str() : ip_adr_to_text(q.source.adr, true);
    // No white-list entry: nothing here proved who sent the request.
    check_sync_when_pending(mac, *slot);
    return true;
}

void device_registrations_refresh(const str& call_id) {
    int e = device_expiry();
    for (auto& [mac, device] : device_registrations()) {
        if (device->call_id != call_id) continue;
        device_registration_arm(*device, mac, e + 10);
        check_sync_when_pending(mac, *device);
    }
}

void device_registrations_clear() { device_registrations().clear(); }

#include "rest/system_prov_phones.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/macs.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/mac_assign.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "net/dhcp_monitor.h"
#include "net/ip_port.h"
#include "rest/domain_macs.h"
#include "rest/rest_auth.h"
#include "rest/rest_replies.h"
#include "sip/device_registrations.h"
#include "sip/sip_services.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/random.h"
#include "util/text.h"
#include "web/account_forms.h"

namespace {


void list_entry(const str& mac, const mac_lease_view& view, void* context) {
    if (view.vendor.empty()) return;
    str& out = *static_cast<str*>(context);
    str text = hex_encode(mac, true);
    str assigned;
    if (int row = macs::rows.find(macs::adr, text); row > 0)
        for (const str& id : str_split(macs::rows.get(row, macs::user), ' ', -1)) {
            if (id.empty()) continue;
            if (!assigned.empty()) assigned += ',';
            rest_json_append(assigned, account_address(id.to_int()));
        }
    if (!out.empty()) out += ',';
    // Vendor, model and version come from DHCP packets and SIP subscriptions:
    // quoted like every other text, so a phone cannot write into the page.
    out += format_text("{\"vendor\":%j,\"model\":%j,\"version\":%j,\"mac\":%j,\"ip\":%j,\"hostname\":%j,\"vci\":%j,"
                       "\"assigned\":[%s],\"provisional\":%j}",
                       {format_arg_str(view.vendor), format_arg_str(view.model), format_arg_str(view.version),
                        format_arg_str(text), format_arg_str(ip_adr_to_text(view.address, true)),
                        format_arg_str(view.host_name), format_arg_str(view.vendor_class), format_arg_str(assigned),
                        format_arg_bool(device_registration_exists(text))});
}

void list_phones(const rest_call& call, rest_reply& reply) {
    if (!call.system_admin()) return reply.permission_denied();
    if (setting_value(setting_list_new_macs) == "false") mac_leases_clear();
    str out;
    mac_lease_walk(list_entry, &out);
    reply.json_ok("[" + out + "]");
}

bool is_mac_text(const str& mac) {
    if (mac.length() != 12) return false;
    for (int i = 0; i < 12; i++) {
        int ch = mac.at(i);
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) return false;
    }
    return true;
}

void write_members(int row, int tenant, const json_value& json) {
    struct member {
        const char* name;
        column field;
    };
    static const member members[] = {
        {"name", macs::name}, {"pin", macs::macpin}, {"siptrans", macs::siptrans}, {"vendor", macs::vendor},
        {"model", macs::model}, {"version", macs::version}
    };
    for (const member& m : members)
        if (json.has_string(str(m.name))) macs::rows.set(row, m.field, json.get_string(str(m.name)), false, false);
    if (json.has_string(str("extension"))) mac_set_extensions(tenant, row, json.get_string(str("extension")));
}

void assign_phone(const rest_call& call, rest_reply& reply) {
    json_value json = json_value::from_text(call.body);
    str mac = mac_address_normalise(json.get_string(str("mac")));
    int tenant = domain_find_by_name(json.get_string(str("domain")));
    bool system = call.system_admin();
    if (!system && !rest_check_tenant_admin(call.connection, tenant)) return reply.permission_denied();
    // The text becomes the row's key, a provisioning file name and a script
    // argument: only a MAC passes, in the one form the lookups use.
    if (!is_mac_text(mac)) return reply.json_ok(str("false"));
    int_set rows = macs::rows.find_all(macs::adr, mac);
    for (int row : rows) {
        int owner = macs::rows.get(row, macs::domain).to_int();
        if (owner == tenant) continue;
        if (system)
            LOG_AT(log_webserver, 4, call.signed_in_tenant(),
                   format_text("MAC %s is already used in tenant %s",
                               {format_arg_str(mac), format_arg_str(domain_name(owner))}));
        else
            LOG_AT(log_webserver, 4, call.signed_in_tenant(),
                   format_text("MAC %s is already used in another tenant", {format_arg_str(mac)}));
        return reply.json_ok(str("false"));
    }
    event_origin origin = call.origin();
    if (rows.size() == 1) {
        int row = *rows.begin();
        extlog_add_system(origin, format_text("Update MAC %s", {format_arg_str(mac)}));
        write_members(row, tenant, json);
        macs::rows.save_row(row, true);
    } else {
        for (int row : rows) {
            str adr = macs::rows.get(row, macs::adr);
            extlog_add_system(origin, format_text("Delete MAC %s", {format_arg_str(adr)}));
            user2mac_replace(row, macs::rows.get(row, macs::user), str());
            macs::rows.delete_row(row);
            phone_forgotten.emit(tenant, adr);
        }
        extlog_add_system(origin, format_text("Create MAC %s", {format_arg_str(mac)}));
        int row = macs::rows.new_row(false);
        macs::rows.set(row, macs::adr, mac, false, false);
        macs::rows.set(row, macs::pass, random_base36_string(16), false, false);
        macs::rows.set(row, macs::domain, str(tenant), false, false);
        write_members(row, tenant, json);
        macs::rows.save_row(row, true);
    }
    mac_set_pairing_window(mac, setting_value(setting_pnp_duration).to_int(), origin);
    rps_notify_macs(tenant, mac, true);
    device_check_sync_by_mac(mac);
    reply.json_ok(str("true"));
}

}  // namespace

void rest_system_prov_phones(const rest_call& request, rest_reply& reply) {
    if (request.method == "GET") return list_phones(request, reply);
    if (request.method == "POST" || request.method == "PUT") return assign_phone(request, reply);
    reply.unsupported(str("domain admins"));
}

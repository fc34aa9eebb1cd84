#include "calls/call_transcription.h"
#include "calls/call_legs.h"
#include "config/account_settings.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "media/media_streaming.h"
#include "sip/call_ports.h"
#include "storage/table.h"
#include "calls/call_records.h"

provider<void(const str&, const str&, int, bool, const str&)> port_stream_media("port_stream_media",
                                                                               provider_need::optional);

void call_transcription_register() { port_stream_media.provide(start_media_stream_of); }

namespace {

const str col_transcription("transcription");

// The account's setting by its name (whatever its type's table), else the
// tenant's cell when there is one.
bool account_mode(int account, int tenant, const char* setting, const column* tenant_column) {
    str value = account_setting(account, str(setting));
    str fallback = tenant_column ? domains::rows.get(tenant, *tenant_column) : str();
    return is_transcription_mode(value, fallback);
}

}  // namespace

bool domain_recording_allowed(int tenant) {
    if (!domains::rows.exists(tenant)) return true;
    str own = domains::rows.get(tenant, domains::rec_enabled);
    if (own.empty()) return setting_value(setting_rec_default_enabled) == "true";
    return own == "true";
}

bool is_transcription_mode(const str& value, const str& fallback) {
    const str& v = value.empty() ? fallback : value;
    return v == "transcribe" || v == "rectrans";
}

bool leg_transcription_enabled(int leg) {
    int tenant = legs.get(leg, leg_col::domain);
    if (!domain_recording_allowed(tenant)) return false;
    int call = legs.get(leg, leg_col::call);
    str type = cobjs.get(call, cobj_col::app_name);
    int iu = cobjs.get(call, cobj_col::app_account);
    if (type == "acd" && account_is_acd(iu) && account_mode(iu, tenant, "rec", &domains::rec_acd)) return true;
    if (type == "hunt" && account_is_hunt_group(iu) && account_mode(iu, tenant, "rec", &domains::rec_hunt)) return true;
    if (type == "ivrnode" && account_is_ivr_node(iu) && account_mode(iu, tenant, "rec", nullptr)) return true;
    bool emergency = cobjs.get(call, cobj_col::priority) == cobj_priority_emergency;
    for (int l : cobj_active_legs(call)) {
        int ext = legs.get(l, leg_col::account);
        if (!account_is_extension(ext)) continue;
        if (emergency && account_mode(ext, tenant, "rec_911", &domains::rec_911)) return true;
        if (legs.get(l, leg_col::inbound) == "true") {
            bool external = type == "extcall";
            if (account_mode(ext, tenant, external ? "rec_external" : "rec_internal",
                             external ? &domains::rec_external : &domains::rec_internal))
                return true;
        } else if (type == "attendant" && account_mode(ext, tenant, "rec_extension", &domains::rec_extension)) {
            return true;
        }
    }
    return false;
}

void leg_update_transcription(int leg) {
    int call = legs.get(leg, leg_col::call);
    bool on = false;
    if (leg_transcription_enabled(leg) && legs.get(leg, leg_col::transcription).empty()) {
        legs.set(leg, leg_col::transcription, str("active"));
        on = true;
    } else if (!legs.get(leg, leg_col::transcription).empty()) {
        legs.clear_cell(leg, leg_col::transcription);
    }
    int_set all = legs.find_all(leg_col::call, call);
    if (!on)
        for (int l : all)
            if (legs.get(l, leg_col::transcription) == "active") on = true;
    for (int l : all) {
        str key = legs.get(l, leg_col::port_key);
        if (key.empty() || !call_port_find(key.to_int())) continue;
        if (legs.get(l, leg_col::transcription) != "active") legs.set(l, leg_col::transcription, str("passive"));
        port_stream_media(key, str("ts"), 1000, true, on ? str("linear") : str());
    }
}

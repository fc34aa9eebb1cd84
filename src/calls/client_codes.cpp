/*
 * Records a client matter code on a call and works it into the names of recordings that were
 * started without it. A code received by a call port is traced from the port to its leg and from
 * the leg to the call. From there the call's active legs are walked, and both the stored JSON list
 * and the port's running recording get the new name.
 */
#include "calls/client_codes.h"
#include "calls/call_legs.h"
#include "calls/recording_names.h"
#include "core/str.h"
#include "util/json.h"
#include "util/random.h"
#include "storage/table.h"
#include "calls/call_records.h"

provider<void(const str&, const str&, const str&)> call_port_rename_recording("call_port_rename_recording",
                                                                               provider_need::required);

void cobj_set_client_code(int call_object, const str& code) {
    cobjs.set(call_object, cobj_col::client_matter_code, code);
    str part = recording_name_part(code);
    for (int leg : cobj_active_legs(call_object)) {
        json_value list = json_value::from_text(legs.get(leg, leg_col::recordings));
        if (list.type() != json_type_array) continue;
        bool changed = false;
        str key = legs.get(leg, leg_col::port_key);
        for (json_value& entry : list.array_items_mutable()) {
            if (entry.type() != json_type_object) continue;
            str name = entry.get_string(str("filename"));
            int at = name.find(str("%cmc%"));
            if (at < 0) continue;
            // The marker is five characters long, hence at + 5. With the part "77",
            // "a-%cmc%-b.wav" has at = 2 and becomes "a-77-b.wav".
            str renamed = name.left(at) + part + name.substr(at + 5);
            entry.set_string(str("filename"), renamed);
            call_port_rename_recording(key, str("tape"), renamed);
            changed = true;
        }
        // The list is a parsed copy of the cell, so without this write the new names would be
        // lost.
        if (changed) legs.set(leg, leg_col::recordings, json_value::to_text(list));
    }
}

void port_client_code(int port_index, const str& code) {
    int leg = legs.find(leg_col::port_key, str(port_index));
    if (!leg) return;
    int call_object = legs.get(leg, leg_col::call);
    if (call_object) cobj_set_client_code(call_object, code);
}

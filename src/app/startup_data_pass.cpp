#include "app/startup_data_pass.h"
#include "app/connection_accept.h"
#include "app/version.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "net/ip_port.h"
#include "storage/table.h"

void program_version_change_step() {
    str stored = setting_value(setting_version);
    str program = version_string();
    if (stored == program) return;
    if (stored.to_int() <= 68) fcmregs.delete_all_rows();
    for (int id : macs.all_ids()) {
        str prov = macs.get(id, str("prov"));
        if (prov.length() == 4) macs.set(id, str("prov"), ip_adr_to_text(prov, false), false, false);
        macs.set(id, str("check-sync"), true_str, true, true);
    }
    ctrl_write_registry(setting_version, program, true);
}

void startup_data_pass() {
    program_version_change_step();
    moh_defaults_create();
}

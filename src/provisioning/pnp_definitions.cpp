#include "provisioning/pnp_definitions.h"
#include "config/settings.h"
#include "core/str.h"

std::map<str, vendor_parameter>& pnp_parameter_definitions() {
    static std::map<str, vendor_parameter> definitions;
    return definitions;
}

void pnp_load_definitions(int, const str&) {}

bool pnp_is_definitions_file(const str& name) {
    str file = setting_value(setting_pnp_description);
    return !file.empty() && name == file;
}

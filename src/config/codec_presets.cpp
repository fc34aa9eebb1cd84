#include "config/codec_presets.h"
#include "config/call_hooks.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/text.h"
#include <vector>


namespace {

const char* const preset_regular = "0 8 opus 9 18";
const char* const preset_mobile = "opus 0 8";

int call_object_tenant(int call_object) { return cobj_tenant(call_object); }

void choice_log(int call_object, int level, int tenant, const char* format, const str& list, const str& name) {
    cobj_log(call_object, log_media, level, tenant, format_text(format, {format_arg_str(list), format_arg_str(name)}),
             empty_str);
}

str extension_cell(int account, column field) {
    if (!account_is_extension(account)) return str();
    return extensions::rows.get(users::rows.get(account, users::id).to_int(), field);
}

}  // namespace

str account_codec_preference(int call_object, int account, bool mobile) {
    int tenant = call_object_tenant(call_object);
    str name = account_name(account);
    str list;
    if (mobile) {
        if (!(list = extension_cell(account, extensions::codecf)).empty()) {
            choice_log(call_object, 9, tenant, "Use mobile extension codecs \"%s\" for mobile %s", list, name);
        } else if (!(list = setting_value(setting_codec_prefmobile)).empty()) {
            choice_log(call_object, 9, tenant, "Use mobile global codecs \"%s\" for mobile %s", list, name);
        } else if (!(list = setting_value(setting_codec_preference)).empty()) {
            choice_log(call_object, 9, tenant, "Use regular global codecs \"%s\" for mobile %s", list, name);
        } else {
            list = str(preset_mobile);
            choice_log(call_object, 9, tenant, "Use preset mobile codecs \"%s\" for mobile %s", list, name);
        }
        return list;
    }
    if (!(list = extension_cell(account, extensions::codecs)).empty()) {
        choice_log(call_object, 9, tenant, "Use regular extension codecs \"%s\" for %s", list, name);
    } else if (!(list = setting_value(setting_codec_preference)).empty()) {
        choice_log(call_object, 9, account_domain_id(account), "Use regular global codecs \"%s\" for %s", list, name);
    } else {
        list = str(preset_regular);
        choice_log(call_object, 9, tenant, "Use preset codecs \"%s\" for mobile %s", list, name);
    }
    return list;
}

str trunk_codec_preference(int call_object, int trunk) {
    int tenant = call_object_tenant(call_object);
    str name = trunks::rows.get(trunk, trunks::name);
    str list;
    if (!(list = trunks::rows.get(trunk, trunks::codecs)).empty()) {
        choice_log(call_object, 8, tenant, "Use trunk codecs \"%s\" for %s", list, name);
    } else if (!(list = setting_value(setting_codec_preference)).empty()) {
        choice_log(call_object, 8, tenant, "Use global codecs \"%s\" for trunk %s", list, name);
    } else {
        list = str(preset_regular);
        choice_log(call_object, 9, tenant, "Use preset codecs \"%s\" for trunk %s", list, name);
    }
    return codecs_add_comfort_noise(list, trunks::rows.get(trunk, trunks::teams) == "true");
}

codec_list_rule account_codec_rule(int account, bool mobile) {
    bool own = !extension_cell(account, mobile ? extensions::codecf : extensions::codecs).empty();
    return own ? codec_list_rule::as_listed : codec_list_rule::completed;
}

codec_list_rule trunk_codec_rule(int trunk) {
    return trunks::rows.get(trunk, trunks::codecs).empty() ? codec_list_rule::completed : codec_list_rule::as_listed;
}

str codecs_add_comfort_noise(const str& list, bool add) {
    if (!add) return list;
    for (const str& entry : str_split(list, ' ', -1))
        if (entry == "13") return list;
    return format_text("%s 13", {format_arg_str(list)});
}

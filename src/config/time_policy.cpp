#include "config/time_policy.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/format.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/text.h"
#include "util/timezone.h"

provider<str(const str&)> system_file_read("system_file_read", provider_need::required);
provider<str(const web_session*, const str&)> web_session_cell_value("web_session_cell_value", provider_need::optional);

namespace {

const str tz_column("tz");

str domain_country_code(int tenant) { return domains::rows.get(tenant, domains::country_code); }

}  // namespace

void timezones_load() {
    if (timezones_loaded()) return;
    timezones_read(system_file_read(str("timezones.xml")));
}

str timezone_system() { return setting_value(setting_timezone); }

str timezone_of_domain(int tenant) {
    if (tenant != 0) {
        str tz = domains::rows.get(tenant, domains::tz);
        if (!tz.empty()) return tz;
    }
    return timezone_system();
}

str timezone_of_account(int account) {
    if (account_is_extension(account) || account_is_service_flag(account)) {
        str tz = account_setting(account, tz_column);
        if (!tz.empty()) return tz;
    }
    return timezone_of_domain(account_domain_id(account));
}

str timezone_of_user_account(int account) {
    if (account == 0) return timezone_system();
    str type = users::rows.get(account, users::type);
    if (type == srvflags_table_name || type == extensions_table_name) {
        int row = users::rows.get(account, users::id).to_int();
        table& rows = table_by_name(type);
        str tz = rows.get(row, column_named(rows, tz_column));
        if (!tz.empty()) return tz;
    }
    return timezone_of_domain(account_domain_id(account));
}

clock_form domain_clock_form(int tenant) {
    str choice = setting_value(setting_timeformat);
    if (choice.empty()) choice = domain_country_code(tenant).equals("1") ? str("12") : str("24");
    return choice.equals("12") ? clock_form::twelve_hour : clock_form::twenty_four_hour;
}

date_order domain_date_order(int tenant) {
    str choice = setting_value(setting_dateformat);
    if (choice.empty()) {
        str cc = domain_country_code(tenant);
        choice = cc.equals("1") ? str("us") : (cc.equals("61") || cc.equals("44")) ? str("uk") : str("row");
    }
    return choice.equals("us")   ? date_order::month_day_year
           : choice.equals("uk") ? date_order::day_month_year
                                 : date_order::day_dot_month_dot_year;
}

str format_clock_time(const local_time_fields& fields, int tenant) {
    return format_clock_time_as(fields, domain_clock_form(tenant));
}

str format_local_date(const local_time_fields& fields, int tenant) {
    return format_local_date_as(fields, domain_date_order(tenant));
}

str timezone_option_list(const web_session* session, const str& name, const str& label_item, const str& language) {
    int index = setting_index_by_name(name);
    str current = index < setting_count ? setting_value(index) : web_session_cell_value(session, name);
    str section = dict_parent_section(timezone_dictionary_name());
    const str yes("true"), no("false");
    str out = format_text("{\"name\":%j,\"value\":\"\",\"selected\":%j}",
                          {format_arg_str(dict_translate(section, label_item, language)),
                           format_arg_str(label_item.empty() ? yes : no)});
    int64_t now = int64_t(usec_time::now().seconds());
    for (const auto& entry : timezone_table()) {
        const str& zone = entry.first;
        str label = format_text("%s - %s", {format_arg_str(dict_translate(section, zone, language)),
                                            format_arg_str(timezone_time_label(zone, now))});
        // The zone name is a JSON string like every other value: a name from the
        // zone file must not be able to break the page's JSON.
        out += format_text(",{ \"name\":%j, \"value\":%j, \"selected\":%j }",
                           {format_arg_str(label), format_arg_str(zone), format_arg_str(zone.equals(current) ? yes : no)});
    }
    return out;
}

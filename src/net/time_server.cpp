#include "net/time_server.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/str.h"
#include "net/interfaces.h"
#include "net/ip_port.h"

str ntp_server_address_for_phone(const str& phone_adr) {
    str port = setting_value(setting_ip_ntp_port);
    if (!port.is_integer()) return setting_value(setting_ntp_host);
    str own = get_ip_adr(phone_adr);
    if (own.empty()) return str();
    if (port.to_int() == 123) return ip_adr_to_text(own, false);
    return format_text("%s:%s", {format_arg_str(ip_adr_to_text(own, true)), format_arg_str(port)});
}

/*
 * Answers two read-only questions for a system administrator: which accounts exist, and which
 * local address and port a device should use. The address follows from the way to the device's own
 * address, the port from the setting for its protocol, where first_port_of picks one number out of
 * a list.
 */
#include "rest/system_accounts.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "storage/table.h"
#include "util/text.h"

// A word counts only if it is all digits after an optional minus, so "8080x 443" gives 443.
int first_port_of(const str& list) {
    for (const str& word : str_split(list, ' ', -1)) {
        int i = 0;
        if (i < word.length() && word.at(i) == '-') i++;
        // Skips empty words and a lone minus; the digit loop would run zero times for them and
        // accept them.
        if (i == word.length()) continue;
        bool digits = true;
        for (int k = i; k < word.length(); k++)
            if (word.at(k) < '0' || word.at(k) > '9') digits = false;
        if (digits) return word.to_int();
    }
    return 0;
}

void rest_system_users(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported method for /rest/system/users."));
    str out;
    for (int row = users::rows.first(); row > 0; row = users::rows.next(row)) {
        if (!out.empty()) out += ',';
        out += format_text("{\"id\":%j,\"name\":%j,\"displayname\":%j,\"usertype\":%j,\"dom\":%j}",
                           {format_arg_str(str(row)), format_arg_str(account_name(row)),
                            format_arg_str(account_display_name(row)), format_arg_str(users::rows.get(row, users::type)),
                            format_arg_str(users::rows.get(row, users::domain))});
    }
    reply.json_ok("[" + out + "]");
}

void rest_system_getip(const rest_call& request, rest_reply& reply) {
    const str& address = request.segment(3);
    const str& protocol = request.segment(4);
    if (!request.system_admin()) return reply.permission_denied();
    // Writes are answered with an empty object and change nothing.
    if (request.method == "POST" || request.method == "PUT") return reply.json_ok(str("{}"));
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call for domain admins"));
    // Provisioning addresses are IPv4: an IPv6, missing or unreadable
    // destination asks the way to the public IPv4 net.
    str destination = ip_adr_from_text(is_ipv4_text(address) ? address : str("8.8.8.8"));
    str local = get_ip_adr(destination);
    // A protocol other than tftp or https, or none, takes the HTTP port.
    int setting = protocol == "tftp" ? setting_ip_tftp_port : protocol == "https" ? setting_ip_https_port : setting_ip_http_port;
    // When no local address is found, "ip" is empty but the port is still reported.
    reply.json_ok(format_text("{\"ip\":%j,\"port\":%j}",
                                {format_arg_str(local.empty() ? str() : ip_adr_to_text(local, true)),
                                 format_arg_int(first_port_of(setting_value(setting)))}));
}

/*
 * Answers a phone's HTTP request in stages, and a stage that fails ends the request with its own
 * status: 404 when no macs row matches the address in the User-Agent, 401 when no Basic
 * credentials came, 403 when they do not fit the row. Only then does js_xml_app_run get the
 * request and fill in the reply. The device row found first supplies the account, the tenant and
 * the password the later stages use.
 */
#include "web/app_requests.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/macs.h"
#include "core/format.h"
#include "core/clock.h"
#include "crypto/hmac.h"
#include "net/blocking.h"
#include "net/ip_port.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "web/http_connections.h"
#include "web/web_auth.h"

namespace {

bool is_hex(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The first maximal run of hexadecimal digits and the separator (0: none)
// that holds exactly twelve digits.
str mac_run(const str& text, char separator) {
    int n = text.length();
    int i = 0;
    while (i < n) {
        if (!is_hex(text.at(i))) {
            i++;
            continue;
        }
        str digits;
        int j = i;
        // With separator 0 only digits continue the run; otherwise separators are stepped over and
        // left out of the count.
        while (j < n && (is_hex(text.at(j)) || (separator && text.at(j) == separator))) {
            if (is_hex(text.at(j))) digits += str(char(text.at(j)));
            j++;
        }
        if (digits.length() == 12) return digits.to_upper();
        // Going on at j, not at i + 1, keeps the tail of a longer run from passing as an address:
        // of 14 digits in a row, the last twelve are not taken.
        i = j;
    }
    return str();
}

// The extra text lands between the status line and Cache-Control, so it must be empty or whole
// header lines that end in a line break.
void bare_reply(http_request& c, int status, const char* reason, const str& extra) {
    str head = format_text("%s %d %s\r\n%sCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n",
                           {format_arg_str(c.version), format_arg_int(status), format_arg_cstr(reason),
                            format_arg_str(extra)});
    c.send(head);
    c.log_reply(status, str(reason), head, str());
}

}  // namespace

str mac_in_user_agent(const str& user_agent) {
    // In "Phone 00:15:65:0a:0b:0c" the first pass meets runs of one or two digits and finds
    // nothing; the pass with ":" gives 0015650A0B0C.
    str mac = mac_run(user_agent, 0);
    if (mac.empty()) mac = mac_run(user_agent, ':');
    if (mac.empty()) mac = mac_run(user_agent, '-');
    return mac;
}

void phone_app_request(http_request& c, const str& method, const str& path, const str& body,
                       const str& content_type, const str& host, const str& user_agent, const str& authorization) {
    str mac = mac_in_user_agent(user_agent);
    int device = mac.empty() ? 0 : macs::rows.find(macs::adr, mac);
    if (!device) return bare_reply(c, 404, "Not Found", str());
    int account = macs::rows.get(device, macs::user).to_int();
    int tenant = account_domain_id(account);
    str scheme = authorization.word(0, str(" ")), credentials = authorization.word(1, str(" "));
    if (!(scheme == "Basic") || credentials.empty()) {
        return bare_reply(c, 401, "Unauthorized",
                          format_text("WWW-Authenticate: Basic realm=\"%s\"\r\n",
                                      {format_arg_str(domains::rows.get(tenant, domains::name))}));
    }
    str decoded = base64_decode(credentials);
    // The split is at a colon the decoded text must contain; without one, colon is negative and
    // the credentials are refused.
    int colon = decoded.find(':');
    str pass = macs::rows.get(device, macs::pass);
    // A row with an empty password is refused outright, since an empty password sent would
    // otherwise equal it. The user part is raised to upper case because mac already is.
    bool accepted = colon >= 0 && !pass.empty() && constant_time_equal(decoded.substr(colon + 1), pass) &&
                    decoded.left(colon).to_upper() == mac;
    if (!accepted) {
        // A guessed device password counts like any refused credentials.
        ip_port remote = c.tcp.socket.remote_adr();
        // The remote port is replaced by 0, so attempts from one host count alike whatever port
        // they come from.
        access_list_count_attempt(int64_t(scheduler_now().v), ip_port(remote.adr, 0), c.tcp.socket.local_adr(),
                                  get_dos_score(ip_adr_to_text(remote.adr, true)), access_list_id::services,
                                  str("HTTP"), tenant > 0, str());
        return bare_reply(c, 403, "Forbidden", str());
    }
    xml_app_request request;
    request.tenant = tenant;
    request.account = account;
    request.device = device;
    request.method = method;
    request.base = str(c.tcp.tls_flag ? "https://" : "http://") + host;
    request.path = path;
    request.body = body;
    request.content_type = content_type;
    xml_app_answer answer;
    js_xml_app_run(request, answer);
    // The extra headers stand right before the blank line that ends the head, so they too must
    // bring their own line break.
    str head = format_text("%s %d %s\r\nCache-Control: no-cache\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n",
                           {format_arg_str(c.version), format_arg_int(answer.code), format_arg_str(answer.explanation),
                            format_arg_str(answer.content_type), format_arg_int(answer.body.length()),
                            format_arg_str(c.extra_reply_headers())});
    c.send_header_and_body(head, answer.body);
    c.log_reply(answer.code, answer.explanation, head, answer.body);
}

#include "calls/cdr_delivery.h"
#include "calls/cdr_document.h"
#include "clients/mongodb_client.h"
#include "clients/webclient.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/domains.h"
#include "config/columns/recs.h"
#include "config/media_file_removal.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/char_classes.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "clients/bson.h"
#include "util/encoding.h"
#include "util/json.h"

namespace {

const str blanks(" \t\r\n");

// "scheme:address", "scheme://address": the scheme lower-cased, the address
// without the colons and slashes that follow the scheme.
bool split_entry(const str& entry, str& scheme, str& address) {
    int colon = entry.find(':');
    if (colon <= 0) return false;
    scheme = entry.left(colon).to_lower();
    int i = colon;
    while (i < entry.length() && entry.at(i) == ':') i++;
    while (i < entry.length() && entry.at(i) == '/') i++;
    address = entry.substr(i);
    return true;
}

// The address's placeholders: {domain} is the tenant's name, others go.
str expand_placeholders(int domain, const str& text) {
    str out;
    int i = 0;
    while (i < text.length()) {
        int open = text.find(str("{"), i);
        if (open < 0) break;
        int close = text.find(str("}"), open);
        if (close < 0) break;
        out += text.substr(i, open - i);
        if (text.substr(open + 1, close - open - 1) == "domain") out += domain_name(domain);
        i = close + 1;
    }
    out += text.substr(i);
    return out;
}

void deliver_list(int domain, int cdr_id, const str& list, const str& user, const str& password) {
    for (int w = 0;; w++) {
        str entry = list.word(w, str(" \t\r\n"));
        if (entry.empty()) break;
        str scheme, address;
        if (!split_entry(entry, scheme, address)) continue;
        if (scheme == "webcdr" || scheme == "webcdrs") {
            webcdr_post(domain, cdr_id, scheme, address, user, password);
        } else if (scheme == "mongodb") {
            mongodb_destination d = mongodb_destination_parse(domain, address);
            mongodb_store_cdr(domain, cdr_id, d.host, d.port, d.database, d.collection);
        }
    }
}

str basic_credentials(const str& user, const str& password) {
    return base64_encode(user + str(":") + password, -1);
}

}  // namespace

mongodb_destination mongodb_destination_parse(int domain, const str& address) {
    str expanded = expand_placeholders(domain, address);
    mongodb_destination d;
    str parts[3];
    for (int i = 0, part = 0; i < expanded.length(); i++) {
        if (expanded.at(i) == '/') {
            if (++part == 3) break;
        } else {
            parts[part] += expanded.at(i);
        }
    }
    str host_port = parts[0];
    d.database = parts[1];
    d.collection = parts[2];
    if (host_port.empty()) host_port = str("localhost");
    d.host = address_host_part(host_port);
    d.port = address_port_part(host_port).to_int();
    if (d.port <= 0) d.port = 27017;
    if (d.host == "localhost") d.host = str("127.0.0.1");
    if (d.database.empty()) d.database = str("pbx");
    if (d.collection.empty()) d.collection = str("cdr");
    return d;
}

void cdr_deliver(int domain, int cdr_id) {
    str system_list = setting_value(setting_soap_cdr_adr).trim(blanks);
    deliver_list(domain, cdr_id, system_list, setting_value(setting_soap_cdr_username),
                 setting_value(setting_soap_cdr_password));
    if (domain > 0 && domains::rows.exists(domain))
        deliver_list(domain, cdr_id, domains::rows.get(domain, domains::cdr_adr), domains::rows.get(domain, domains::cdr_user),
                     domains::rows.get(domain, domains::cdr_pass));
}

void webcdr_post(int domain, int cdr_id, const str& scheme, const str& address, const str& user,
                 const str& password) {
    str document = cdr_document(domain, cdr_id);
    str url = (scheme == "webcdrs" ? str("https://") : str("http://")) + address;
    str url_scheme, host, path;
    split_http_url(url, url_scheme, host, path);
    str line = format_text("SOAP: Store CDR in %s", {format_arg_str(url)});
    if (log_enabled(log_soap, 9)) log_message(log_soap, 9, domain, line, document);
    if (domain > 0 && log_enabled_for_domain(log_soap, 9, domain))
        log_message_for_domain(log_soap, 9, domain, line, document);
    http_headers headers;
    add_http_header(headers, str("Content-Type"), str("application/json"));
    if (!user.empty()) headers.add(str("Authorization"), str("Basic ") + basic_credentials(user, password), true);
    // The scheme rides along so that the answer's uploads can be held to the
    // origin that was posted to.
    str context = format_text("{\"username\":%j,\"password\":%j,\"cobj\":%j,\"scheme\":%j}",
                              {format_arg_str(user), format_arg_str(password), format_arg_int(cdr_id),
                               format_arg_str(url_scheme)});
    webclient_request(domain, context, url_scheme, host, path, str("POST"), document, headers, webcdr_response, 10);
}

void mongodb_store_cdr(int domain, int cdr_id, const str& host, int port, const str& database,
                       const str& collection) {
    str key = format_text("%s:%d", {format_arg_str(host), format_arg_int(port)});
    mongodb_client& client = mongodb_client_for(key);
    client.name = key;
    client.connect(str("mongodb://") + key, nullptr);
    str document = cdr_bson_document(domain, cdr_id, client.local_address());
    str command = bson_string(str("insert"), collection) +
                  bson_subdocument(str("documents"), bson_subdocument(str("0"), document.substr(4, document.length() - 5), false), true);
    client.run_command(database + str(".$cmd"), bson_document(command));
}

void webcdr_response(const str& context_text, const str& host, const str&, int status, const str& body,
                     const http_headers&) {
    if (status < 200 || status > 299) return;
    json_value context = json_value::from_text(context_text);
    json_value answer = json_value::from_text(body);
    const json_value& uploads = answer.get_array(str("upload"));
    if (uploads.array_items().empty()) return;
    str user = context.get_string(str("username"));
    str password = context.get_string(str("password"));
    str scheme = context.get_string(str("scheme"));
    int cdr_id = context.get_int(str("cobj"));
    str call_id = cdr_id > 0 ? cdr::rows.get(cdr_id, cdr::i) : str();
    for (const json_value& item : uploads.array_items()) {
        str file = item.get_string(str("file"));
        str url = item.get_string(str("url"));
        if (file.empty() || call_id.empty() || recs::rows.count(recs::c, call_id, recs::f, file) == 0) {
            LOG_AT(log_webclient, 4, 0,
                   format_text("Upload of %s skipped: not a recording of the call", {format_arg_str(file)}));
            continue;
        }
        // The row's name is read from disk as it stands: only below the root.
        if (!media_file_name_removable(file)) {
            LOG_AT(log_webclient, 4, 0,
                   format_text("Upload of %s skipped: not below the root directory", {format_arg_str(file)}));
            continue;
        }
        str up_scheme, up_host, up_path;
        split_http_url(url, up_scheme, up_host, up_path);
        // Credentials and recordings go back only to the receiver that asked.
        if (up_host.empty() || up_scheme != scheme || up_host.to_lower() != host.to_lower()) {
            LOG_AT(log_webclient, 4, 0,
                   format_text("Upload of %s skipped: %s is not the CDR receiver's address",
                               {format_arg_str(file), format_arg_str(url)}));
            continue;
        }
        http_headers headers;
        add_http_header(headers, str("Content-Type"), str("audio/wav"));
        if (!user.empty()) headers.add(str("Authorization"), str("Basic ") + basic_credentials(user, password), true);
        webclient_upload_file(0, file, up_scheme, up_host, up_path, str("POST"), headers, recording_upload_done, file,
                              10);
    }
}

void recording_upload_done(const str& context, const str&, const str&, int status, const str&, const http_headers&) {
    LOG_AT(log_webclient, 7, 0,
           format_text("Uploading recording %s returned %d", {format_arg_str(context), format_arg_int(status)}));
}

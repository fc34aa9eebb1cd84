/*
 * Serves the certificate table over REST and keeps the certificate cache in step with uploads and
 * deletions. rest_system_certs reads the query arguments and decides who is asking: a caller
 * without system rights can get one signing certificate and nothing else, a system administrator
 * is passed on by method to get, remove or post. post in turn reads the type in the body either as
 * a command for the cache or the ACME hooks, or as the type of a certificate to upload. An upload
 * runs its checks before the first write, so a refused one leaves table and cache as they were.
 */
#include "rest/system_certs.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/web_links.h"
#include "config/columns/certificates.h"
#include "config/event_log.h"
#include "config/settings_hooks.h"
#include "config/trusted_certificates.h"
#include "core/format.h"
#include "core/str.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "util/json.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/web_log.h"

namespace {

const str col_private("private"), col_public("public"), col_type("type"), col_url("url");

// Also answers an id that names no usable row and an upload whose subject or type is empty, not
// just a foreign method.
void unsupported(rest_reply& reply) { reply.unsupported(str("domain admins")); }

// The client gets a normal JSON reply with the body false; the reason is written to the web log
// alone.
void refuse(const rest_call& request, rest_reply& reply, const char* line) {
    LOG_WEB(log_webserver, 4, request.signed_in_tenant(), str(line));
    reply.json_ok(str("false"));
}

// This is the gate for downloads without system rights: a type added here makes the certificates
// of that type public.
bool signing_certificate(int row) {
    str type = certificates::rows.get(row, certificates::type);
    return type == "ss-domain" || type == "ss-default";
}

// The key argument stays empty, so the private column is not read for lists and downloads.
certificate chain_of(int row) {
    certificate cert;
    certificate_load_pem(cert, str("default"), certificates::rows.get(row, certificates::public_), str());
    return cert;
}

// Issuer, subject and expiry are taken from the parsed certificate, so each matching row is parsed
// again on each request.
void type_list(rest_reply& reply, const str& type) {
    str out;
    for (int row = certificates::rows.first(); row > 0; row = certificates::rows.next(row)) {
        // A row can be without a public part: remove leaves a server row behind with just its key.
        if (certificates::rows.get(row, certificates::type) != type || certificates::rows.get(row, certificates::public_).empty()) continue;
        certificate cert = chain_of(row);
        if (!out.empty()) out += ',';
        out += format_text("{\"id\":%d,\"issuer\":%j,\"subject\":%j,\"url\":%j,\"until\":%j}",
                           {format_arg_int(row), format_arg_str(x509_name_display_name(cert.get_issuer())),
                            format_arg_str(x509_name_display_name(cert.get_subject())),
                            format_arg_str(certificates::rows.get(row, certificates::url)),
                            format_arg_int64(int64_t(cert.not_after_time().seconds()))});
    }
    reply.json_ok("[" + out + "]");
}

// Uses the stored subject and parses nothing, which keeps the full list cheaper than the list of
// one type.
void all_list(rest_reply& reply) {
    str out;
    for (int row = certificates::rows.first(); row > 0; row = certificates::rows.next(row)) {
        if (certificates::rows.get(row, certificates::public_).empty()) continue;
        if (!out.empty()) out += ',';
        out += format_text("{\"id\":%d,\"subject\":%j,\"type\":%j,\"cert\":%j}",
                           {format_arg_int(row), format_arg_str(certificates::rows.get(row, certificates::subject)),
                            format_arg_str(certificates::rows.get(row, certificates::type)), format_arg_cstr("certificate.cert")});
    }
    reply.json_ok("[" + out + "]");
}

// The first argument that is filled wins, in the order adr, type, id. A query with both type and
// id therefore gets the list of the type and not the download.
void get(const rest_call& request, rest_reply& reply, const str& id, const str& type, const str& adr) {
    if (!adr.empty()) {
        str scheme, port;
        use_https_scheme(adr, scheme, port);
        return reply.json_ok(
            format_text("{\"scheme\":%j,\"port\":%j}", {format_arg_str(scheme), format_arg_str(port)}));
    }
    if (!type.empty()) return type_list(reply, type);
    if (!id.empty()) {
        int row = id.to_int();
        if (row <= 0 || !certificates::rows.exists(row)) return unsupported(reply);
        // The bytes go out through the connection itself, so reply must stay untouched on this
        // path.
        return request.connection.send_static_reply(chain_of(row).leaf_der(), str("application/x-x509-ca-cert"), str(),
                                                    true);
    }
    all_list(reply);
}

void remove(const rest_call& request, rest_reply& reply, const str& id) {
    int row = id.to_int();
    // An empty subject stands for a missing row as well as for a row without a name; both end in
    // the same refusal.
    str subject = row > 0 && certificates::rows.exists(row) ? certificates::rows.get(row, certificates::subject) : str();
    if (subject.empty()) return unsupported(reply);
    // Read before the row goes, because the cache entry is removed by type and subject.
    str type = certificates::rows.get(row, certificates::type);
    extlog_add_system(request.origin(), format_text("Delete certificate %s", {format_arg_str(subject)}));
    certificate_cache_remove(type, subject);
    // A server row keeps its key for the certificate that replaces this one.
    if (type == "server") certificates::rows.set(row, certificates::public_, str(), true, true);
    else certificates::rows.delete_row(row);
    reply.json_ok(str("\"ok\""));
}

// Takes the single name first and then the list, without removing duplicates. With name "a" and
// names ["b", 5] the result is a, b: the number is skipped.
std::vector<str> host_names(const json_value& json) {
    std::vector<str> names;
    if (json.has_string(str("name"))) names.push_back(json.get_string(str("name")));
    for (const json_value& item : json.get_array(str("names")).array_items())
        if (item.type() == json_type_string) names.push_back(item.text_value());
    return names;
}

// The row is identified by the common name inside the certificate together with the type, not by
// an id from the client. The same name under another type is a different row.
void upload(const rest_call& request, rest_reply& reply, const json_value& json, const str& type) {
    str pub = json.get_string(col_public), url = json.get_string(col_url), key = json.get_string(col_private);
    certificate cert;
    certificate_load_pem(cert, str("default"), pub, str());
    str name = x509_name_common_names(cert.get_subject());
    if (name.empty() || type.empty()) return unsupported(reply);
    int row = certificates::rows.find(certificates::subject, name, certificates::type, type);
    // Lets a new certificate for a known name come without its key: the key kept in the row is
    // tried instead.
    str stored = row ? certificates::rows.get(row, certificates::private_) : str();
    if (key.empty() && stored.empty()) return refuse(request, reply, "REST: Need private key");
    certificate pair;
    // The public part is parsed a second time, now with a key, and the result tells whether the
    // two belong together. A key in the request goes before the stored one.
    bool matches = certificate_load_pem(pair, str("default"), pub, key.empty() ? stored : key);
    // The pair was needed for the test only; wiping it before the branch covers a match and a
    // mismatch alike.
    pair.wipe_private_key();
    secure_wipe(stored);
    if (!matches) return refuse(request, reply, "REST: Private key does not match");
    event_origin origin = request.origin();
    if (row) {
        extlog_add_system(origin, format_text("Update certificate %s", {format_arg_str(name)}));
    } else {
        extlog_add_system(origin, format_text("Create certificate %s", {format_arg_str(name)}));
        row = certificates::rows.new_row(true);
        // Set for a new row only: an existing row was found by this very subject.
        certificates::rows.set(row, certificates::subject, name, false, false);
    }
    // An upload without a key must not overwrite the stored key with an empty text.
    if (!key.empty()) certificates::rows.set(row, certificates::private_, key, false, false);
    certificates::rows.set(row, certificates::public_, pub, false, false);
    certificates::rows.set(row, certificates::url, url, false, false);
    certificates::rows.set(row, certificates::type, type, false, false);
    certificates::rows.save_row(row, true);
    // Read back from the row, so the cache gets the key in force whether it was sent now or kept
    // from before.
    str row_key = certificates::rows.get(row, certificates::private_);
    certificate_cache_add_pem(type, name, pub, row_key).wipe_private_key();
    secure_wipe(row_key);
    secure_wipe(key);
    reply.json_ok(str("true"));
}

// The words reload, create and renew are taken as commands, so no certificate can be uploaded
// under a type of that name.
void post(const rest_call& request, rest_reply& reply) {
    json_value json = json_value::from_text(request.body);
    str type = json.get_string(col_type);
    if (type == "reload") {
        certificates_load(true);
        return reply.json_ok(str("{}"));
    }
    if (type == "create") {
        std::vector<str> names = host_names(json);
        // Without a name the hook is not called, yet the answer is true; it does not say that a
        // certificate was issued.
        if (!names.empty()) js_hook_acme_create(names);
        return reply.json_ok(str("true"));
    }
    if (type == "renew") {
        std::vector<str> names;
        // An id is turned into the subject of its row and goes ahead of the names in the body. If
        // row 7 has the subject "a" and names holds "b", the hook gets a, b; an id without a row
        // adds nothing.
        if (json.has_number(str("id"))) {
            int row = json.get_int(str("id"));
            str subject = row > 0 && certificates::rows.exists(row) ? certificates::rows.get(row, certificates::subject) : str();
            if (!subject.empty()) names.push_back(subject);
        }
        for (const str& name : host_names(json)) names.push_back(name);
        if (!names.empty()) js_hook_acme_renew(names);
        return reply.json_ok(str("true"));
    }
    upload(request, reply, json, type);
}

}  // namespace

void rest_system_certs(const rest_call& request, rest_reply& reply) {
    const str& query = rest_certs_query(request);
    str id, type, adr;
    bool has_id = false, has_type = false, has_adr = false;
    query_args_found3(query, "id", id, has_id, "type", type, has_type, "adr", adr, has_adr);
    if (!request.system_admin()) {
        // The signing certificates of outbound calls are public: verifiers
        // fetch them by the address the calls carry.
        int row = id.to_int();
        // The order of the tests matters: the row must be known to exist before
        // signing_certificate reads its type. A type or adr argument beside the id rules the
        // public download out.
        bool download = request.method == "GET" && has_id && !has_type && !has_adr && row > 0 &&
                        certificates::rows.exists(row) && signing_certificate(row);
        if (!download) return reply.permission_denied();
        return request.connection.send_static_reply(chain_of(row).leaf_der(), str("application/x-x509-ca-cert"), str(),
                                                    true);
    }
    if (request.method == "GET") return get(request, reply, id, type, adr);
    if (request.method == "DELETE") return remove(request, reply, id);
    if (request.method == "POST") return post(request, reply);
    unsupported(reply);
}

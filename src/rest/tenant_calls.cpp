/*
 * Lists a tenant's live calls as JSON and serves packet captures named by a call record. Both
 * capture resources go through capture_of, which turns the record id into a path or into an empty
 * string, and through send_capture. The empty string stands for any reason not to serve, so the
 * caller gets one and the same refusal.
 */
#include "rest/tenant_calls.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_records.h"
#include "config/columns/cdr.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "media/media_files.h"
#include "rest/rest_query.h"
#include "storage/disk_table.h"
#include "web/http_request.h"
#include <set>

namespace {

// The capture file of the record when it may be served and holds data; empty
// otherwise. The tenant 0 reaches every record.
str capture_of(int tenant, const str& query) {
    str id_text;
    query_args1(query, "id", id_text);
    int id = id_text.to_int();
    if (id <= 0 || !cdr::rows.exists(id)) return str();
    // With a tenant given, a record of another tenant is treated like one that does not exist.
    if (tenant && cdr::rows.get(id, cdr::d).to_int() != tenant) return str();
    str path = cdr::rows.get(id, cdr::p);
    if (!pcap_path_allowed(path)) return str();
    // A missing file and an empty one are handled alike: both are logged and not served.
    if (file_size(path) <= 0) {
        LOG_AT_WITH_DOMAIN(log_general, 4, tenant, format_text("Could not fstat %s", {format_arg_str(path)}));
        return str();
    }
    return path;
}

void send_capture(http_request& c, const str& path) {
    // Captures run to hundreds of megabytes: streamed in chunks, never held whole.
    c.send_file_chunked(path, str("application/vnd.tcpdump.pcap"));
}

}  // namespace

// Applies the path and size tests of capture_of without its log line. The two have to agree, or a
// capture would be offered that the download then refuses.
bool cdr_capture_present(int row) {
    str path = cdr::rows.get(row, cdr::p);
    return !path.empty() && pcap_path_allowed(path) && file_size(path) > 0;
}

// All the tests have to hold. "pcap/a.pcap" passes the prefix, the colon and the dot test;
// "pcap/../a.pcap" has the right prefix and is stopped by the last one.
bool pcap_path_allowed(const str& path) {
    return path.starts_with("pcap/") && media_path_allowed(path) && !path.contains(':') && path.find(str("..")) < 0;
}

void rest_domain_calls(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("domain admins"));
    // The set puts the ids in ascending order, whatever order the lookup returns them in.
    std::set<int> ids;
    // The empty text asks for calls whose private_call is not set, so private calls stay out of
    // the list.
    for (int id : cobjs.find_all(cobj_col::domain, request.tenant, cobj_col::private_call, str())) ids.insert(id);
    str out = "[";
    for (int id : ids) {
        // The opening bracket is one character, so a greater length means that a call was already
        // written.
        if (out.length() > 1) out += ',';
        out += format_text("{\"id\":%j,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,\"cmc\":%j,\"state\":%j}",
                           {format_arg_str(cobjs.get(id, cobj_col::call_id)), format_arg_str(cobjs.get(id, cobj_col::from)),
                            format_arg_str(cobjs.get(id, cobj_col::to)), format_arg_str(cobjs.text(id, cobj_col::start_time)),
                            format_arg_str(cobjs.text(id, cobj_col::connect_time)), format_arg_str(cobjs.get(id, cobj_col::client_matter_code)),
                            format_arg_str(cobjs.get(id, cobj_col::state))});
    }
    reply.json_ok(out + "]");
}

void rest_system_pcap(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    // Another method leaves the path empty and so ends in the same refusal as an unknown record.
    str path = request.method == "GET" ? capture_of(0, request.query) : str();
    if (!path.empty()) return send_capture(request.connection, path);
    reply.unsupported(str("admins"));
}

void rest_domain_pcap(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    // Passing the tenant of the request is what confines this resource to the tenant's own
    // records.
    str path = request.method == "GET" ? capture_of(request.tenant, request.query) : str();
    if (!path.empty()) return send_capture(request.connection, path);
    reply.unsupported_text(str("REST: Unsupported call for admins"));
}

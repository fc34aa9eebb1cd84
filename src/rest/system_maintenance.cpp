#include "rest/system_maintenance.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/event_log.h"
#include "core/format.h"
#include "rest/rest_body.h"
#include "rest/system_config.h"
#include "script/script_run.h"
#include "util/json.h"
#include "web/software_update.h"

namespace {

// A second fetch would run over the first one's files with the progress reset.
bool update_running() {
    const software_update_status& s = software_update_state();
    return s.initiated && !s.finished;
}

void request_update(const rest_call& request, rest_reply& reply) {
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"url", rest_field_type::string, field_limit::free_text, rest_field_need::required}}, json,
                        error))
        return reply.body_refused(error);
    if (update_running()) return reply.refuse(409, "update_running", str());
    system_log_notice(str("Request software update"));
    software_update_status& s = software_update_state();
    s.initiated = true;
    s.finished = false;
    str url = json.get_string(str("url"));
    extlog_add_system(request.origin(), format_text("Software update to %s", {format_arg_str(url)}));
    software_update_start(url);
    reply.json_ok(str("true"));
}

}  // namespace

void rest_system_swupdate(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method == "GET") {
        const software_update_status& s = software_update_state();
        return reply.json_ok(format_text("{\"total\":%j,\"done\":%j,\"initiated\":%j,\"finished\":%j,\"success\":%j}",
                                           {format_arg_int(s.total), format_arg_int(s.done),
                                            format_arg_bool(s.initiated), format_arg_bool(s.finished),
                                            format_arg_bool(s.success)}));
    }
    if (request.method == "PUT" || request.method == "POST") return request_update(request, reply);
    reply.unsupported_text(str("REST: Unsupported call for software update"));
}

void rest_system_script(const rest_call& request, rest_reply& reply) {
    if (!request.root_with_password() && !request.system_admin(str("manager"))) return reply.permission_denied();
    if (request.method != "POST") return reply.unsupported_text(str("REST: Unsupported call for script"));
    // An empty text has nothing to run: answered as a script that failed.
    if (request.body.trim(str(" \t\r\n")).empty()) return reply.send(200, str("Ok"), str("text/plain"), str("false"));
    extlog_add_system(request.origin(), str("Run script"));
    bool ok = js_run_script_text(request.body);
    reply.send(200, str("Ok"), str("text/plain"), str(ok ? "true" : "false"));
}

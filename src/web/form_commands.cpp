#include "web/form_commands.h"
#include "core/format.h"
#include "util/text.h"
#include "web/account_forms.h"
#include "web/http_connections.h"
#include "web/request_preamble.h"
#include "web/web_log.h"
#include "web/web_session.h"

namespace {

const char* const post_commands[] = {
    "save", "adddialplan", "addtrunk", "activesync", "searchadrbook", "addconf", "loadadrbook", "deletecert",
    "addacc", "editdomain", "savedial", "savetrunk", "sendim", "addreg", "savetar", "savepnp", "syncmacs",
    "newmoh", "restart", "dump", "quickdump", "templates", "translation", "importcert", "acc_action", "addob",
    "setloc", "clearlog", "clearreg", "welcome", "testemail", "checksync", "trunkreg", "domaindel", "gotodomain",
    "domainedit", "dialplanedit", "dialplandel", "delete_call", "delete_conf", "sched_conf", "load_conf",
    "msgdel", "pagedel", "editmoh", "send_cdr", "midnight_event", "sq", "delete_selected", "reboot_selected",
    "disable_selected", "enable_selected", "dialentrydel", "disable_trunks", "enable_trunks", "white_list",
    "black_list", "clear_reg", "remove_apps", "remove_cellphone", "remove_email", "remove_mac",
    "delete_voicemail", "delete_dialplan", "delete_domain", "domain_log_level", "clear_callport", "edit_texts",
};

const char* const account_actions[] = {
    "reboot_selected", "resync_selected", "clear_reg", "remove_apps", "remove_cellphone", "remove_email",
    "remove_mac", "reset_dnd", "reset_cfwd", "adrbook_on", "adrbook_off", "turnoff_vpa", "secure_extension",
    "welcome_email", "cleanup_ext", "delete_vmail", "ext_type_hotel", "ext_type_class", "ext_type_none",
};

bool nonempty(const std::map<str, str>& variables, const str& name) {
    auto it = variables.find(name);
    return it != variables.end() && !it->second.empty();
}

bool is_account_action(const str& value) {
    for (const char* a : account_actions)
        if (value == a) return true;
    return false;
}

// The accounts' bulk actions change other people's accounts: a tenant's
// administrator, or a system administrator acting for the tenant, only.
bool may_act_for_accounts(http_request& c) {
    web_session& s = c.get_session();
    return c.domain_id > 0 && s.level <= session_level_tenant && s.may_access_tenant(c.domain_id);
}

const str blanks(" \t\r\n");

}  // namespace

const str reg_index_page("reg_index.htm"), dom_index_page("dom_index.htm"), usr_index_page("usr_index.htm");

str page_family_prefix(const str& index_page) { return index_page.field(0, '_') + "_"; }

bool form_command_present(const std::map<str, str>& variables, const str& word) {
    return nonempty(variables, word) || nonempty(variables, word + ".x");
}

str form_command_of(const std::map<str, str>& variables) {
    for (const char* word : post_commands)
        if (form_command_present(variables, str(word))) return str(word);
    return str();
}

void form_post(http_request& c, const str& page) {
    str command = form_command_of(c.variables);
    if (command == "acc_action") {
        str action = c.variables[str("acc_action")];
        if (!is_account_action(action)) {
            LOG_WEB(log_webserver, 4, c.domain_id, format_text("Unknown account action %s", {format_arg_str(action)}));
        } else if (!may_act_for_accounts(c)) {
            LOG_WEB(log_webserver, 4, c.domain_id,
                    format_text("Account action %s refused for this session", {format_arg_str(action)}));
        } else {
            accounts_bulk_action(c, c.domain_id, action, c.variables[str("accounts")]);
        }
    } else if (!command.empty()) {
        LOG_WEB(log_webserver, 7, c.domain_id,
                format_text("Form command %s on %s: no handler", {format_arg_str(command), format_arg_str(page)}));
    }
    int tenant = c.domain_id;
    c.send_web_file(page, str(), tenant, tenant ? c.account_id : 0);
}

void form_post_multipart(http_request& c, const str& page, const str& body, const str& boundary) {
    if (!boundary.empty()) {
        str delimiter = "--" + boundary;
        int at = body.find(delimiter);
        while (at >= 0) {
            int start = at + delimiter.length();
            if (body.substr(start, 2) == "--") break;
            int next = body.find(delimiter, start);
            if (next < 0) break;
            str part = body.substr(start, next - start);
            if (part.starts_with("\r\n")) part = part.substr(2);
            if (part.ends_with("\r\n")) part = part.left(part.length() - 2);
            int end = part.find(str("\r\n\r\n"));
            if (end >= 0) {
                str head = part.left(end), content = part.substr(end + 4);
                str disposition;
                for (const str& line : str_split(head, '\n', -1)) {
                    str l = line.trim(blanks);
                    if (l.to_lower().starts_with("content-disposition:")) disposition = l.substr(20).trim(blanks);
                }
                int semicolon = disposition.find(';');
                str parameters = semicolon < 0 ? str() : disposition.substr(semicolon + 1).trim(blanks);
                str name = header_parameter(parameters, str("name"));
                if (!name.empty()) {
                    c.variables[name] = content;
                    if (parameters.find(str("filename")) >= 0)
                        c.variables[name + "_filename"] = header_parameter(parameters, str("filename"));
                }
            }
            at = next;
        }
    }
    form_post(c, page);
}

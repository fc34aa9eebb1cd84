/*
 * Turns a posted form into at most one command and then answers the request. Both entry points end
 * in form_post; the multipart one first splits the body into c.variables, the same map in which
 * the command word is then looked up. The configuration import sends its own reply, while a bulk
 * account action, like a word without a handler, is followed by the posted page. Both commands
 * check the rights of the request's session before they change anything.
 */
#include "web/form_commands.h"
#include "config/event_log.h"
#include "core/format.h"
#include "util/text.h"
#include "web/account_forms.h"
#include "web/config_archive.h"
#include "web/http_connections.h"
#include "web/request_preamble.h"
#include "web/web_files.h"
#include "web/web_log.h"
#include "web/web_session.h"

namespace {

// The order decides: form_command_of takes the first word that is present, so a form that fills
// both "save" and "acc_action" counts as "save" and its account action is not run.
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

// The values taken from the variable "acc_action"; another value is logged and not carried out, so
// a new action must be added here to reach accounts_bulk_action. Words such as "clear_reg" also
// stand in post_commands, but there they are names of variables, not values.
const char* const account_actions[] = {
    "reboot_selected", "resync_selected", "clear_reg", "remove_apps", "remove_cellphone", "remove_email",
    "remove_mac", "reset_dnd", "reset_cfwd", "adrbook_on", "adrbook_off", "turnoff_vpa", "secure_extension",
    "welcome_email", "cleanup_ext", "delete_vmail", "ext_type_hotel", "ext_type_class", "ext_type_none",
};

// A field posted with an empty value counts the same as one that was not posted.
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
    // A lower level number means more rights. The tenant number is tested first, so with number 0,
    // no tenant, the answer is no even for a system administrator.
    web_session& s = c.get_session();
    return c.tcp.domain_id > 0 && s.level <= session_level_tenant && s.may_access_tenant(c.tcp.domain_id);
}

const str blanks(" \t\r\n");

// What an administrator is told of a refused configuration archive, by the
// import's refusal code.
const struct {
    const char* code;
    const char* text;
} restore_refusals[] = {
    {"no_archive", "No archive was uploaded."},
    {"not_an_archive", "The upload is not a tar archive."},
    {"damaged_archive", "An entry of the archive or its header is cut short or damaged."},
    {"no_end_blocks", "The archive ends without its end blocks: it is cut short after an entry or was not written whole."},
    {"refused_entry", "The archive holds an entry outside the configuration's directories, one whose name the import "
                      "does not take, a link or an empty file."},
    {"damaged_settings_file", "The settings file of the archive is damaged."},
    {"no_settings_file", "The archive holds no settings file."},
    {"missing_table", "The archive lacks a table that every export holds (domains, users, user_alias, extensions)."},
    {"settings_without_secret", "The settings file of the archive holds no per-installation secret, and the archive holds tenants."},
    {"write_failed", "The archive could not be written to the disk."},
    {"install_failed", "Not every file of the archive could be put into place: the configuration is replaced in part."},
};

// The form post "savetar": the uploaded archive ("tar") replaces the stored
// configuration. Only a system administrator's session may; a refused
// archive changed nothing and is answered with its reason, an archive taken
// with the posted page (the start page when there is none), from the
// imported configuration.
void configuration_restore(http_request& c, const str& page) {
    // Tested before the upload is looked at, so a refused session never gets as far as
    // config_archive_import.
    if (!c.is_system_admin()) {
        LOG_WEB(log_webserver, 4, c.tcp.domain_id, str("Configuration restore refused for this session"));
        c.send_error_page(403, str("Permission Denied"), str("Please log in with the appropriate permissions"),
                          str("Only a system administrator may restore the configuration: nothing was changed."));
        return;
    }
    // Without a "tar" field the lookup yields an empty string, and the import decides on that like
    // on any other content.
    str data = c.variables[str("tar")];
    // Sent before the import, so it tells of an attempt and its size, not of a success.
    if (config_restore_notice.provided())
        config_restore_notice(format_text("Configuration restore of %d bytes", {format_arg_int(data.length())}));
    str refusal;
    if (config_archive_import(data, &refusal)) {
        // The older pages are not shipped: a post to one is answered with the
        // page after the sign-in, not a 404 that would read as a failure.
        c.send_web_file(web_file_exists(page) ? page : str("start.htm"), str(), 0, 0);
        return;
    }
    // A code without a row in the table is shown bare. With a row, "no_archive" becomes "No
    // archive was uploaded. (no_archive)".
    str text = refusal;
    for (const auto& r : restore_refusals)
        if (refusal == r.code) text = format_text("%s (%s)", {format_arg_cstr(r.text), format_arg_str(refusal)});
    // The daemon's own failures to write are no fault of the archive.
    bool ours = refusal == "write_failed" || refusal == "install_failed";
    c.send_error_page(ours ? 500 : 400, str(ours ? "Internal Server Error" : "Bad Request"),
                      str("The configuration archive was not restored"), text);
}

}  // namespace

// A const at namespace scope is normally private to its source file; the extern declaration in the
// included header is what lets other files link to these.
const str reg_index_page("reg_index.htm"), dom_index_page("dom_index.htm"), usr_index_page("usr_index.htm");

// "reg_index.htm" gives "reg_": the split drops the separator, so it is put back.
str page_family_prefix(const str& index_page) { return index_page.field(0, '_') + "_"; }

// A click at the very edge of an image button posts "save.x" as "0", which is not empty and so
// still counts.
bool form_command_present(const std::map<str, str>& variables, const str& word) {
    return nonempty(variables, word) || nonempty(variables, word + ".x");
}

str form_command_of(const std::map<str, str>& variables) {
    for (const char* word : post_commands)
        if (form_command_present(variables, str(word))) return str(word);
    return str();
}

// Whether an account action is unknown, refused or carried out, the client gets the same page; the
// first two cases show only in the log.
void form_post(http_request& c, const str& page) {
    str command = form_command_of(c.variables);
    // The restore has already answered by the time it returns; going on would send a second reply
    // for the same request.
    if (command == "savetar") return configuration_restore(c, page);
    if (command == "acc_action") {
        str action = c.variables[str("acc_action")];
        // The name is tested before the rights, so a misspelt action is logged as unknown whoever
        // posted it.
        if (!is_account_action(action)) {
            LOG_WEB(log_webserver, 4, c.tcp.domain_id, format_text("Unknown account action %s", {format_arg_str(action)}));
        } else if (!may_act_for_accounts(c)) {
            LOG_WEB(log_webserver, 4, c.tcp.domain_id,
                    format_text("Account action %s refused for this session", {format_arg_str(action)}));
        } else {
            web_session& s = c.get_session();
            // The session's address and login name go along as the origin of the action, and the
            // "accounts" field is handed over as posted.
            accounts_bulk_action(event_origin{s.attribute(str("ipadr")), s.attribute(str("login_name"))},
                                 c.tcp.domain_id, action, c.variables[str("accounts")]);
        }
    } else if (!command.empty()) {
        LOG_WEB(log_webserver, 7, c.tcp.domain_id,
                format_text("Form command %s on %s: no handler", {format_arg_str(command), format_arg_str(page)}));
    }
    // Without a tenant the account is passed as 0 too, even if the connection holds an account
    // number.
    int tenant = c.tcp.domain_id;
    c.send_web_file(page, str(), tenant, tenant ? c.tcp.account_id : 0);
}

// A part is what lies between two delimiters, each "--" and the boundary. With an empty boundary
// the delimiter would be a bare "--" and match inside content, so nothing is split then and
// form_post works with the variables already there.
void form_post_multipart(http_request& c, const str& page, const str& body, const str& boundary) {
    if (!boundary.empty()) {
        str delimiter = "--" + boundary;
        int at = body.find(delimiter);
        while (at >= 0) {
            int start = at + delimiter.length();
            // A delimiter followed by "--" is the closing one; what comes after it is ignored.
            if (body.substr(start, 2) == "--") break;
            int next = body.find(delimiter, start);
            // A last part with no delimiter after it is not stored, while the parts before it stay
            // in the variables.
            if (next < 0) break;
            str part = body.substr(start, next - start);
            // The line break after the delimiter and the one before the next belong to the
            // framing. Just one is taken off at each end, so a file that itself ends in a line
            // break keeps it.
            if (part.starts_with("\r\n")) part = part.substr(2);
            if (part.ends_with("\r\n")) part = part.left(part.length() - 2);
            // The first empty line ends the part's headers; later ones are content. A part without
            // one is skipped.
            int end = part.find(str("\r\n\r\n"));
            if (end >= 0) {
                str head = part.left(end), content = part.substr(end + 4);
                str disposition;
                for (const str& line : str_split(head, '\n', -1)) {
                    // Splitting at the line feed leaves a carriage return on each line, which the
                    // trim removes.
                    str l = line.trim(blanks);
                    // The 20 is the length of "content-disposition:". Lower case serves the
                    // comparison only, so field and file names keep their case.
                    if (l.to_lower().starts_with("content-disposition:")) disposition = l.substr(20).trim(blanks);
                }
                // From "form-data; name=x; filename=y" this leaves "name=x; filename=y" for
                // header_parameter.
                int semicolon = disposition.find(';');
                str parameters = semicolon < 0 ? str() : disposition.substr(semicolon + 1).trim(blanks);
                str name = header_parameter(parameters, str("name"));
                if (!name.empty()) {
                    // A name that comes twice keeps the content of its last part, and a part
                    // replaces a request variable of the same name.
                    c.variables[name] = content;
                    if (parameters.find(str("filename")) >= 0)
                        c.variables[name + "_filename"] = header_parameter(parameters, str("filename"));
                }
            }
            // The delimiter that ended this part opens the next one, so the search moves forward
            // on each pass and the loop ends.
            at = next;
        }
    }
    form_post(c, page);
}

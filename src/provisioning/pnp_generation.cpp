#include "provisioning/pnp_generation.h"
#include "config/accounts.h"
#include "config/columns/images.h"
#include "config/columns/macs.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "media/wav_format.h"
#include "net/ip_port.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_history.h"
#include "provisioning/template_expansion.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/timezone.h"
#include "web/tar_writer.h"
#include "web/web_files.h"
#include "web/web_text.h"
#include <algorithm>
#include <string>

namespace {

str param(const request_parameters& p, const char* key) {
    auto it = p.find(str(key));
    return it == p.end() ? str() : it->second;
}

void prov_line(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_prov, level, tenant, text); }

str address_text(const str& raw) { return raw.empty() ? str() : ip_adr_to_text(raw, true); }

str file_without_bom(const str& name, int tenant, int account) {
    str date;
    return get_file_without_bom(name, date, tenant, account);
}

// The first stored picture of the account, else of the tenant, else of the
// system, with the definition's category and resolution.
int image_row(int tenant, int account, const pnp_definition& d) {
    const str category("category"), resolution("resolution"), domain("domain"), user("user");
    if (account > 0) {
        int row = images::rows.find(images::user, str(account), images::domain, str(tenant), images::category, d.category, images::resolution,
                              d.resolution);
        if (row > 0) return row;
    }
    int row = images::rows.find(images::domain, str(tenant), images::user, str(), images::category, d.category, images::resolution, d.resolution);
    if (row > 0) return row;
    return images::rows.find(images::domain, str(), images::user, str(), images::category, d.category, images::resolution, d.resolution);
}

void write_generated_copies(const str& definition_name, const str& content, const secret_positions& secrets,
                            const request_parameters& p) {
    if (content.length() > pnp_generated_copy_most) {
        LOG_AT(log_prov, 5, 0,
               format_text("Did not write file %s because size %d is too big:",
                           {format_arg_str(definition_name), format_arg_int(content.length())}));
        return;
    }
    str mac = param(p, "mac");
    int row = mac.empty() ? 0 : macs::rows.find(macs::adr, mac);
    if (row <= 0) return;
    str file = param(p, "filename");
    if (file.empty()) file = definition_name;
    str masked;
    for (const str& id_text : str_split(macs::rows.get(row, macs::user), ' ', -1)) {
        int account = id_text.to_int();
        if (!account_is_extension(account) && !account_is_door(account)) continue;
        // The name comes from the request: a name that could leave the
        // account's folder writes nothing.
        if (!is_safe_file_name(file)) continue;
        str folder = format_text("generated/%s/%s", {format_arg_str(domain_name(account_domain_id(account))),
                                                      format_arg_str(account_name(account))});
        str path = folder + str("/") + file;
        if (!path_is_safe(path)) continue;
        if (masked.empty()) masked = mask_secret_ranges(content, secrets);
        make_parent_directories(path);
        write_file(masked, path);
        str history = folder + str("/history.txt");
        int64_t size = std::max<int64_t>(file_size(history), 0);
        if (size > pnp_generated_history_most) continue;
        local_time_fields t = time_to_local_fields(usec_time::now().value() / 1000000, setting_value(setting_timezone));
        append_file(format_text("%s-%s-%s %s:%s:%s: %s %s %s\r\n",
                                {format_arg_str(str(t.year, 4)), format_arg_str(str(t.month, 2)),
                                 format_arg_str(str(t.day, 2)), format_arg_str(str(t.hour, 2)),
                                 format_arg_str(str(t.minute, 2)), format_arg_str(str(t.second, 2)),
                                 format_arg_str(address_text(param(p, "ip"))), format_arg_str(definition_name),
                                 format_arg_str(param(p, "filename"))}),
                    history);
    }
}

void record_history(int tenant, const pnp_definition& d, const str& definition_name, const str& text,
                    const request_parameters& p) {
    str mac = param(p, "mac");
    if (text.empty() || mac.empty()) return;
    int row = macs::rows.find(macs::adr, mac);
    if (row <= 0) return;
    macs::rows.set(row, macs::ip, address_text(param(p, "ip")), true, false);
    pnp_history_entry e;
    e.time = int64_t(usec_time::now().value());
    e.header = request_text_masked(param(p, "header"), pnp_uri_password_names());
    e.ip = param(p, "ip");
    e.filename = param(p, "filename");
    e.templ = definition_name;
    e.size = uint32_t(text.length());
    e.encoding = d.encoding;
    e.transport = str(param(p, "https") == "true" ? "https" : param(p, "http") == "true" ? "http" : "tftp");
    e.id = pnp_history_next_id();
    if (text.length() <= pnp_history_body_most) e.body = text;
    pnp_history_add(tenant, mac, e);
}

}  // namespace

str mask_secret_ranges(const str& text, const secret_positions& secrets) {
    if (secrets.empty()) return text;
    str out = text;
    for (const auto& [offset, length] : secrets) {
        if (offset < 0 || length <= 0 || offset >= out.length()) continue;
        int n = std::min(length, out.length() - offset);
        out = out.left(offset) + str(std::string(size_t(n), '*').c_str()) + out.substr(offset + n);
    }
    return out;
}

str provisioning_image_tar(int tenant, int account, const str& member, const pnp_definition& d,
                           request_parameters& parameters) {
    const str category("category"), resolution("resolution"), domain("domain"), user("user");
    int row = images::rows.find(images::user, str(account), images::domain, str(tenant), images::category, d.category, images::resolution, d.resolution);
    if (row <= 0) row = images::rows.find(images::domain, str(tenant), images::user, str(), images::category, d.category, images::resolution, d.resolution);
    if (row <= 0) row = images::rows.find(images::domain, str(), images::user, str(), images::category, d.category, images::resolution, d.resolution);
    if (row <= 0) return str();
    parameters[str("content-type")] = str("application/tar");
    tar_writer tar;
    tar.add_file(member, images::rows.get(row, images::content));
    tar.finish();
    return tar.pieces.join();
}

str pnp_filter_configuration(int tenant, const str& text, const str& definition_name, const str& encoding,
                             const std::vector<int>& accounts, request_parameters& parameters, int loop_offset,
                             secret_positions& secrets) {
    const pnp_definition_map* defs = pnp_definitions_for(tenant);
    if (!defs) return str();
    auto it = defs->find(definition_name);
    if (it == defs->end()) return str();
    const pnp_definition& d = it->second;
    if (log_enabled(log_prov, 9) || (tenant > 0 && log_enabled_for_domain(log_prov, 9, tenant))) {
        const str stars("********");
        std::vector<str> lines;
        for (const auto& [key, value] : parameters) {
            str shown;
            if (key == "ip") {
                shown = address_text(value);
            } else if (key == "authorization" || (!d.uri_password.empty() && key == d.uri_password)) {
                shown = stars;
            } else {
                // The request's text and URL carry the query's password too.
                shown = key == "header" || key == "resource" ? request_text_masked(value, pnp_uri_password_names())
                                                             : value;
                shown = shown.replace_all(str("\n"), str("\\n")).replace_all(str("\r"), str("\\r"));
            }
            lines.push_back(key + str(": ") + shown);
        }
        str detail = str_join_with(lines, str("\r\n"));
        str line = format_text("Filter configuration file %s", {format_arg_str(definition_name)});
        if (log_enabled(log_prov, 9)) log_message(log_prov, 9, tenant, line, detail);
        if (tenant > 0 && log_enabled_for_domain(log_prov, 9, tenant))
            log_message_for_domain(log_prov, 9, tenant, line, detail);
    }
    parameters[str("post-process")] = d.postprocess;
    return expand_provisioning_template(tenant, text, definition_name, encoding, accounts, parameters, loop_offset,
                                        secrets);
}

str pnp_generate_file(int tenant, int account, const std::vector<int>& given_accounts, const str& definition_name,
                      request_parameters& p) {
    const pnp_definition_map* defs = pnp_definitions_for(tenant);
    if (!defs) return str();
    std::vector<int> accounts = given_accounts;
    int count = int(accounts.size());
    if (tenant > 0 && account > 0)
        prov_line(7, tenant,
                  format_text("PnP: Loading file %s for %s@%s for %d authenticated users",
                              {format_arg_str(definition_name), format_arg_str(account_name(account)),
                               format_arg_str(domain_name(tenant)), format_arg_int(count)}));
    else if (tenant > 0)
        prov_line(7, tenant,
                  format_text("PnP: Loading file %s in domain %s for %d authenticated users",
                              {format_arg_str(definition_name), format_arg_str(domain_name(tenant)),
                               format_arg_int(count)}));
    else
        prov_line(7, tenant,
                  format_text("PnP: Loading file %s for %d authenticated users",
                              {format_arg_str(definition_name), format_arg_int(count)}));
    auto [first, last] = defs->equal_range(definition_name);
    if (first == last) return str();
    const pnp_definition* chosen = nullptr;
    if (std::next(first) == last) {
        chosen = &first->second;
    } else {
        for (auto it = first; it != last && !chosen; ++it)
            if (pnp_definition_matches(it->second, param(p, "filename"), param(p, "user-agent"))) chosen = &it->second;
        if (!chosen) return str();
    }
    const pnp_definition& d = *chosen;
    if (!accounts.empty()) {
        account = accounts.front();
        tenant = account_domain_id(account);
        LOG_AT(log_prov, 9, tenant,
               format_text("PnP: Using the credentials of %s@%s for file %s",
                           {format_arg_str(account_name(account)), format_arg_str(domain_name(tenant)),
                            format_arg_str(definition_name)}));
    }
    secret_positions secrets;
    str content;
    if (!d.log) {
        if (d.encoding == "tar") {
            content = provisioning_image_tar(tenant, account, definition_name, d, p);
        } else if (d.encoding == "image") {
            if (d.anonymous && accounts.empty() && account > 0) accounts.push_back(account);
            int row = image_row(tenant, account, d);
            if (row > 0) {
                content = images::rows.get(row, images::content);
                p[str("content-type")] = str("image/jpeg");
            }
        } else if (d.encoding == "ulaw") {
            str wav = file_without_bom(definition_name, tenant, account);
            content = wav.empty() ? str() : wav_linear_to_ulaw(wav);
            p[str("content-type")] = str("audio/wav");
        } else if (d.encoding == "linear") {
            content = file_without_bom(definition_name, tenant, account);
            p[str("content-type")] = str("audio/wav");
        } else if (d.encoding == "binary") {
            content = file_without_bom(definition_name, tenant, account);
            p[str("content-type")] = str("application/octet-stream");
        } else {
            str text = file_without_bom(definition_name, tenant, account);
            p[str("post-process")] = d.postprocess;
            content = pnp_filter_configuration(tenant, text, definition_name, d.encoding, accounts, p, 1, secrets);
            p[str("content-type")] = str(d.encoding == "xml" ? "text/xml" : "text/plain");
        }
    }
    if (setting_value(setting_tftp_log) == "true") write_generated_copies(definition_name, content, secrets, p);
    // A device, or anyone, may fetch its files again and again.
    str who = address_text(param(p, "ip"));
    if (!definition_name.empty())
        LOG_LIMITED(log_prov, 5, tenant, who,
                    format_text("Generated file %s with size %d",
                                {format_arg_str(definition_name), format_arg_int(content.length())}));
    else
        LOG_LIMITED(log_prov, 5, tenant, who,
                    format_text("Send file %s", {format_arg_str(mask_secret_ranges(content, secrets))}));
    str history = d.log ? param(p, "body") : mask_secret_ranges(content, secrets);
    record_history(tenant, d, definition_name, history, p);
    return content;
}

#include "clients/email_template.h"
#include "clients/webclient.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "core/version.h"
#include "util/html_text.h"
#include "util/template_variables.h"
#include "util/text.h"
#include "util/timezone.h"

provider<str(const str&, int)> domain_file_read("domain_file_read", provider_need::required);
provider<str(int, const str&)> click_to_dial_url("click_to_dial_url", provider_need::optional);

namespace {

const str blanks_and_line_ends(" \t\r\n");

// Included files render inside the including one. A tenant's file that
// includes itself, directly or in a ring, or many times over, stops at these
// bounds instead of exhausting the stack or running without end; real
// templates stay far below them.
constexpr int include_depth_limit = 8;
constexpr int include_count_limit = 64;
int include_depth = 0;
int include_count = 0;   // of the rendering in progress
// What a rendering may write into its body and headers: a header copied into
// itself ({ssi varh}) doubles with every copy, so a short file could grow
// without bound. A real message is far smaller.
constexpr int64_t rendered_bytes_limit = 4 << 20;
int64_t rendered_bytes = 0;   // of the rendering in progress
// A message has a handful of headers; each header directive that names a new
// one adds an entry, and every {ssi varh} reads them all.
constexpr size_t header_count_limit = 256;

// Variables whose values open a sign-in: the code of a second step and a
// one-time password. The variable list of the log shows them masked.
bool secret_variable(const str& name) { return name == "secret" || name == "password"; }

bool has(const std::map<str, str>& variables, const str& name) { return variables.count(name) != 0; }

str value_of(const std::map<str, str>& variables, const str& name) {
    auto it = variables.find(name);
    return it == variables.end() ? str() : it->second;
}

// Without a dictionary a phrase reads as its key, as elsewhere in the
// system; with one, a key it lacks gives an empty text.
str translate(const str& file_name, const str& key, const str& language) {
    if (!dict_translate.provided()) return key;
    return dict_translate(dict_parent_section(file_name), key, language);
}

void add_image(std::map<str, str>& variables, const str& name) {
    str& images = variables[str("images")];
    if (!images.empty()) images += ' ';
    images += name;
}

str click_to_dial(std::map<str, str>& variables, const str& name, const str& icon, const str& book_icon) {
    int account = value_of(variables, str("user")).to_int();
    if (account == 0) return str();
    str number = value_of(variables, name);
    str url = click_to_dial_url(account, number);
    if (url.empty()) return html_escape_text(number);
    str out;
    if (!icon.empty()) {
        add_image(variables, icon);
        out = format_text("<a href=\"%s\"><img src=\"cid:%s\"></a>",
                          {format_arg_str(html_escape_text(url)), format_arg_str(icon)});
    } else {
        out = format_text("<a href=\"%s\">%s</a>",
                          {format_arg_str(html_escape_text(url)), format_arg_str(html_escape_text(number))});
    }
    if (!book_icon.empty()) {
        add_image(variables, book_icon);
        out += format_text("<a href=\"%s/usr_adrbook.htm?first=%s&last=%s&number=%s&speed=&cmc=&addadrbook=Create\">"
                           "<img src=\"cid:%s\"></a>",
                           {format_arg_str(url_origin(url)),
                            format_arg_str(url_encode(account_setting(account, extensions::first_name))),
                            format_arg_str(url_encode(account_setting(account, extensions::display_name))),
                            format_arg_str(url_encode(account_name(account))), format_arg_str(book_icon)});
    }
    return out;
}

str enum_item(const str& arguments, const str& value) {
    for (int i = 2;; i++) {
        str item = arguments.field(i, ' ');
        if (item.empty()) return str();
        int eq = item.find('=');
        str key = eq < 0 ? item : item.left(eq);
        if (key.equals_nocase(value)) return eq < 0 ? str() : url_decode_form(item.substr(eq + 1), false);
    }
}

str oem_text(const str& word) {
    if (word == "copyright") {
        std::map<str, str> year;
        year[str("0")] = build_date_string().field(2, ' ');
        return expand_template_variables(setting_value(setting_app_copyright), year);
    }
    const struct {
        const char* word;
        int setting;
    } texts[] = {{"login", setting_app_login_text},    {"web", setting_app_link},
                 {"help", setting_app_doc},            {"banner", setting_app_banner_def},
                 {"faxbanner", setting_app_banner_fax}, {"911banner", setting_app_banner_911},
                 {"vmbanner", setting_app_banner_vm}};
    for (const auto& t : texts)
        if (word == t.word) return setting_value(t.setting);
    return str();
}

str included_file(const str& name, int tenant, std::map<str, str>& variables, email_header_list& headers) {
    if (include_depth >= include_depth_limit || include_count >= include_count_limit) return str();
    include_depth++;
    include_count++;
    str out = email_render_template(load_domain_file(name, tenant), tenant, variables, name, headers);
    include_depth--;
    return out;
}

void log_variables(int tenant, const std::map<str, str>& variables, const str& file_name) {
    if (log_level_for_domain(log_email, tenant) <= 8) return;
    bool system = log_enabled(log_email, 9);
    bool own = tenant > 0 && log_enabled_for_domain(log_email, 9, tenant);
    if (!system && !own) return;
    str lines;
    for (const auto& [name, value] : variables) {
        if (!lines.empty()) lines += '\n';
        lines += format_text("%s: %s",
                             {format_arg_str(name), format_arg_str(secret_variable(name) ? str("********") : value)});
    }
    str text = format_text("Generating email from file %s with the following variables:", {format_arg_str(file_name)});
    if (system) log_message(log_email, 9, tenant, text, lines);
    if (own) log_message_for_domain(log_email, 9, tenant, text, lines);
}

}  // namespace

str load_domain_file(const str& name, int tenant) {
    str text = domain_file_read(name, tenant);
    if (text.starts_with("\xEF\xBB\xBF")) text = text.substr(3);
    return text;
}

str email_render_template(const str& template_text, int tenant, std::map<str, str>& variables, const str& file_name,
                          email_header_list& headers) {
    if (include_depth == 0) {
        include_count = 0;
        rendered_bytes = 0;
    }
    log_variables(tenant, variables, file_name);
    return template_render(template_text, tenant, variables, file_name, headers, 0);
}

str template_render(const str& template_text, int tenant, std::map<str, str>& variables, const str& file_name,
                    email_header_list& headers, int skip_depth) {
    auto lang = variables.find(str("lang"));
    str language = lang == variables.end() ? str("en") : lang->second;
    str body, current_header;
    const str& text = template_text;
    int pos = 0;
    for (;;) {
        int open = text.find(str("{"), pos);
        if (open < 0) break;
        int close = text.find(str("}"), open);
        if (close < 0) break;
        if (open > pos && skip_depth == 0) template_emit(body, headers, current_header, text.substr(pos, open - pos));
        str inner = text.substr(open + 1, close - open - 1);
        str kind = inner.field(0, ' ');
        if (kind.equals_nocase("ssi")) {
            str header = current_header;
            str out = template_ssi_directive(inner.fields_from(1, ' '), tenant, variables, file_name, language, header,
                                             headers, skip_depth);
            template_emit(body, headers, current_header, out);
            if (header != current_header && (header.empty() || headers.size() < header_count_limit)) {
                current_header = header;
                if (!header.empty()) headers.push_back(email_header{header, str()});
            }
        } else if (kind.equals_nocase("lng")) {
            if (skip_depth == 0) {
                str key = inner.field(1, ' ').trim(blanks_and_line_ends);
                template_emit(body, headers, current_header,
                              expand_template_variables(translate(file_name, key, language), variables));
            }
        } else if (skip_depth == 0) {
            template_emit(body, headers, current_header, text.substr(open, close - open + 1));
        }
        pos = close + 1;
    }
    if (skip_depth == 0) template_emit(body, headers, current_header, text.substr(pos));
    return body.trim(blanks_and_line_ends);
}

void template_emit(str& body, email_header_list& headers, const str& current_header, const str& text) {
    if (rendered_bytes + text.length() > rendered_bytes_limit) return;
    rendered_bytes += text.length();
    if (current_header.empty()) {
        body += text;
        return;
    }
    if (!headers.empty()) headers.back().value += text;
}

str template_ssi_directive(const str& arguments, int tenant, std::map<str, str>& variables, const str& file_name,
                           const str& language, str& current_header, email_header_list& headers, int& skip_depth) {
    str directive = arguments.field(0, ' ');
    str name = arguments.field(1, ' ');
    if (directive == "start" || directive == "stop") {
        auto it = variables.find(name);
        bool other = it == variables.end() || it->second != arguments.field(2, ' ');
        if (directive == "start" && other) skip_depth++;
        if (directive == "stop" && other) skip_depth--;
        return str();
    }
    if (skip_depth != 0) return str();
    if (directive == "li") return translate(file_name, name, language);
    if (directive == "file") return included_file(name, tenant, variables, headers);
    if (directive == "variable") return value_of(variables, name);
    if (directive == "htmvar") return html_escape_text(value_of(variables, name));
    if (directive == "varh") {
        str out;
        for (const email_header& h : headers) {
            if (!h.name.equals_nocase(name)) continue;
            // More than the rendering may still write would be dropped anyway.
            if (rendered_bytes + out.length() + h.value.length() > rendered_bytes_limit) break;
            out += h.value;
        }
        return out;
    }
    if (directive == "enum") return has(variables, name) ? enum_item(arguments, value_of(variables, name)) : str();
    if (directive == "c2d" || directive == "c2dcode") {
        if (!has(variables, name) || !has(variables, str("user"))) return str();
        if (directive == "c2dcode") return html_escape_text(value_of(variables, name));
        return click_to_dial(variables, name, arguments.field(2, ' '), arguments.field(3, ' '));
    }
    if (directive == "oem") return oem_text(name);
    if (directive == "header") {
        current_header = name;
        return str();
    }
    if (directive == "version") return version_string();
    return str();
}

str url_origin(const str& url) {
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    if (host.empty()) return str();
    return scheme + "://" + host;
}

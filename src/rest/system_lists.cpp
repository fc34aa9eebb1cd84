#include "rest/system_lists.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/user_alias.h"
#include "core/format.h"
#include "rest/dictionary_resources.h"
#include "script/script_hooks.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/timezone.h"
#include "web/web_session.h"
#include <vector>

namespace {

// An alias is a number when it begins with "+" or is longer than an extension
// number (6 bytes or more).
bool is_number(const str& name) { return name.starts_with("+") || name.length() > 5; }

// The words as codes, or as {code: its name in the language} when one is asked.
str language_list(const str& words, const str& language) {
    return language.empty() ? language_code_list_json(words) : language_name_list_json(words, language);
}

}  // namespace

void rest_system_numbers(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("domain admins"));
    str out;
    for (int row = user_alias::rows.first(); row > 0; row = user_alias::rows.next(row)) {
        str name = user_alias::rows.get(row, user_alias::name);
        if (!is_number(name)) continue;
        if (!out.empty()) out += ',';
        out += format_text("{\"domain\":%j,\"number\":%j,\"display\":%j,\"cnam\":%j}",
                           {format_arg_str(domain_name(user_alias::rows.get(row, user_alias::domain).to_int())),
                            format_arg_str(name), format_arg_str(user_alias::rows.get(row, user_alias::display)),
                            format_arg_str(user_alias::rows.get(row, user_alias::text))});
    }
    reply.json_ok("[" + out + "]");
}

void rest_system_localization(const rest_call& request, rest_reply& reply) {
    const str& word = request.segment(3);
    // Served without a login: the sign-in page lists the languages.
    if (request.method != "GET") return reply.unsupported(str("domain admins"));
    str language = word.length() == 2 ? word : str();
    str web;
    for (const str& code : web_dictionary_languages()) web += code + " ";
    str out = "{\"ivr\":" + language_list(audio_languages(), language);
    out += ",\"tone\":" + language_list(tone_languages(), language);
    out += ",\"web\":" + language_list(web, language);
    out += ",\"zones\":" + timezone_list_json(language) + "}";
    reply.json_ok(out);
}

/*
 * Reads and changes the translations of the web interface, gives links to help topics and turns
 * lists of language codes into JSON. rest_system_dict takes language, file and item from the path
 * and passes changes to edit, which also accepts an object naming them in the body. A lookup and
 * an edit by path both go through dict_item_key, so that the item's spelling in the path meets the
 * key in the dictionary.
 */
#include "rest/dictionary_resources.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/event_log.h"
#include "core/format.h"
#include "rest/rest_body.h"
#include "util/json.h"
#include "util/text.h"
#include "web/dictionary.h"
#include "web/web_files.h"
#include "web/web_session.h"

namespace {

void reply_json(rest_reply& reply, const str& body) { reply.json_ok(body); }

std::vector<str> words_of(const str& text) { return str_split(text, ' ', -1); }

// The path decides the form of the body: with a language in it the body is a JSON string, the text
// itself, and without one it is an object that carries language, file, item and content.
void edit(const rest_call& request, rest_reply& reply, const str& language, const str& file, const str& item) {
    rest_body_error error;
    bool whole = false;
    // The parser reports through whole whether the text was complete; the flag is used only for
    // the string form further down.
    json_value json = json_value::from_text(request.body, whole);
    if (language.empty()) {
        json_value entry;
        if (!rest_body_read(request.body, rest_body_shape::object,
                            {{"keep", rest_field_type::boolean},
                             {"content", rest_field_type::string},
                             {"lang", rest_field_type::string},
                             {"item", rest_field_type::string},
                             {"file", rest_field_type::string}},
                            entry, error) ||
            !rest_members_check(entry, {{"keep", rest_field_type::boolean}}, error))
            return reply.body_refused(error);
        dict_set_translation(entry.get_string(str("lang")), dict_parent_section(entry.get_string(str("file"))),
                             entry.get_string(str("item")), entry.get_string(str("content")));
        return reply_json(reply, str("{}"));
    }
    // The body is the new text itself: anything else would overwrite it with nothing.
    if (!whole || json.type() != json_type_string) {
        // from_text fills no error, so one is made here for the refusal. An empty JSON string is
        // well formed and does not end up here.
        rest_body_fail(error, "malformed_body", str());
        return reply.body_refused(error);
    }
    str key = dict_item_key(file, item, true);
    extlog_add_system(request.origin(),
                      format_text("Set translation item %s in file %s and language %s",
                                  {format_arg_str(key), format_arg_str(file), format_arg_str(language)}));
    dict_set_translation(language, dict_parent_section(file), key, json.text_value());
    reply_json(reply, str("{}"));
}

}  // namespace

// Time zone items are written in lower case in the path but not in the dictionary: gmt+1 becomes
// GMT+1 and cet becomes CET. Items of other files pass unchanged. The file name without its
// extension counts as the time zones only when editing.
str dict_item_key(const str& file, const str& item, bool editing) {
    bool zones = file == "timezones.xml" || (editing && file == "timezones");
    if (!zones) return item;
    if (item.starts_with("gmt")) return str("GMT+") + item.substr(4);
    return item.to_upper();
}

void rest_system_dict(const rest_call& request, rest_reply& reply) {
    str language, file, item;
    rest_dict_words(request, language, file, item);
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method == "GET") {
        // Without an item the answer is the session's stored itemlist, sent as it is, so it must
        // already be JSON.
        if (item.empty()) return reply_json(reply, rest_session(request.connection).attribute(str("itemlist")));
        str text = dict_lookup(dict_parent_section(file), dict_item_key(file, item, false), language);
        // The text goes out as a JSON string, the same form that edit expects when a language is
        // in the path.
        return reply_json(reply, format_text("%j", {format_arg_str(text)}));
    }
    if (request.method == "POST" || request.method == "PUT") return edit(request, reply, language, file, item);
    reply.unsupported(str("domain admins"));
}

void rest_system_help(const rest_call& request, rest_reply& reply) {
    const str& language = request.segment(3);
    const std::vector<str>& topics = rest_segment_pieces(request, 4);
    if (request.method != "GET") return reply.unsupported(str("domain admins"));
    // The base address is always the first member, so each topic can start with a comma, and a
    // request without topics still gives a valid object.
    str out = format_text("{\"#\":%j", {format_arg_str(help_base_url(language))});
    for (const str& topic : topics)
        out += format_text(",%j:%j", {format_arg_str(topic), format_arg_str(help_link(topic, language, true))});
    reply_json(reply, out + "}");
}

namespace {

// The words as a JSON array: bare codes, or {code: its name} in a language.
str language_words_json(const str& text, const str* language) {
    str out = "[";
    bool first = true;
    for (const str& w : words_of(text)) {
        if (w.empty()) continue;   // runs of blanks in a hand-written setting
        if (!first) out += ',';
        // The flag drops only after a real word, so leading blanks cause no stray comma.
        first = false;
        out += language ? format_text("{%j:%j}", {format_arg_str(w), format_arg_str(dict_lookup(str("g"), w, *language))})
                        : format_text("%j", {format_arg_str(w)});
    }
    return out + "]";
}

}  // namespace

str language_code_list_json(const str& text) { return language_words_json(text, nullptr); }

// The address of the parameter is used only during the call, so it need not outlive it.
str language_name_list_json(const str& text, const str& language) { return language_words_json(text, &language); }

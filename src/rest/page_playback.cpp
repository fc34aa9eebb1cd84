/*
 * Answers the playback requests of a paging account: it lists the page messages, replays the
 * prepared recording, speaks a text or plays an uploaded WAV. The playing paths all end in play,
 * which hands hoot_play_request either a file name or a spoken prompt, so speech and recordings
 * share one route. A POST is tried as a trigger, then as JSON text, then as a WAV body, and one
 * that fits none is refused as unsupported. An upload first gets a message record and is then
 * played from the file that record names.
 */
#include "rest/page_playback.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_control.h"
#include "calls/emergency_calls.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/hoots.h"
#include "config/columns/messages.h"
#include "core/file.h"
#include "core/format.h"
#include "features/voicemail/message_records.h"
#include "rest/rest_query.h"
#include "rest/wave_resources.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/random.h"
#include <set>

namespace {

void play(int account, int tenant, const str& file, page_urgency urgency) {
    hoot_play_request(account, tenant, account_name(account), file, urgency, page_requester::system);
}

void answer_true(rest_reply& reply) { reply.json_ok(str("true")); }

str message_list(int account) {
    std::set<int> ids;
    // The set puts the messages in ascending row id. In the loop, a length above 1 means an entry
    // already follows the opening bracket.
    for (int id : messages::rows.find_all(messages::user, str(account), messages::type, str("page"))) ids.insert(id);
    str out = "[";
    for (int id : ids) {
        if (out.length() > 1) out += ',';
        out += format_text("{\"from\":%j,\"to\":%j,\"new\":%j,\"urgent\":%j,\"filename\":%j,\"callid\":%j}",
                           {format_arg_str(messages::rows.get(id, messages::from)),
                            format_arg_str(messages::rows.get(id, messages::to)),
                            format_arg_str(messages::rows.get(id, messages::new_)),
                            format_arg_str(messages::rows.get(id, messages::urgent)),
                            format_arg_str(messages::rows.get(id, messages::filename)),
                            format_arg_str(messages::rows.get(id, messages::callid))});
    }
    return out + "]";
}

// The prompt a JSON request asks to speak; empty when it asks for nothing.
str spoken_prompt(const str& body) {
    json_value json = json_value::from_text(body);
    if (!json.has_string(str("lang"))) return str();
    str language = json.get_string(str("lang"));
    if (json.has_string(str("text"))) {
        str text = json.get_string(str("text"));
        return language.empty() || text.empty() ? str() : page_spoken_item(language, text);
    }
    // An array is spoken as one prompt with its items joined by spaces: "en" with "hi" and "yo"
    // gives $s/en/aGk= $s/en/eW8=. Base64 keeps spaces inside a text from being taken for that
    // separator.
    if (!json.has_array(str("text"))) return str();
    str prompt;
    for (const json_value& item : json.get_array(str("text")).array_items()) {
        if (!prompt.empty()) prompt += ' ';
        prompt += page_spoken_item(language, item.text_value());
    }
    return prompt;
}

}  // namespace

str page_spoken_item(const str& language, const str& text) {
    return format_text("$s/%s/%s", {format_arg_str(language), format_arg_str(base64_encode(text, 32768))});
}

void rest_page_playback(const rest_call& request, rest_reply& reply) {
    int tenant = account_domain_id(request.account);
    if (!request.tenant_admin()) return reply.permission_denied();
    str which;
    query_args1(request.query, "play", which);
    if (request.method == "GET" || (request.method == "POST" && which == "trigger")) {
        if (which != "trigger") return reply.json_ok(message_list(request.account));
        str file = account_setting(request.account, hoots::wavfile);
        // An account with no prepared recording gets false in an ordinary success reply, not an
        // error. When there is one, it is paged as urgent, unlike the texts and uploads below.
        if (account_setting(request.account, hoots::record) != "trigger" || file.empty())
            return reply.json_ok(str("false"));
        play(request.account, tenant, file, page_urgency::urgent);
        return reply.json_ok(str("true"));
    }
    if (request.method == "POST") {
        if (request.content_type.trim(str(" \t")) == "application/json") {
            str prompt = spoken_prompt(request.body);
            // An empty prompt does not end the request: the same body still goes through the WAV
            // test below.
            if (!prompt.empty()) {
                play(request.account, tenant, prompt, page_urgency::normal);
                return answer_true(reply);
            }
        }
        // The format is checked before anything is stored.
        if (wave_upload_playable(request.body)) {
            str party = account_name_addr(request.account, str());
            str callid = random_base36_string(8) + "@pbx";
            // The record has to come before the file because it supplies the file name. A result
            // of 0 or an empty name means there is nowhere to store the upload, and the request
            // ends before anything is written.
            int message = message_record_create(request.account, str("page"), str(".wav"), party, party, callid);
            str file = message ? messages::rows.get(message, messages::filename) : str();
            if (file.empty()) return reply.unsupported_text(str("REST: Unsupported call for page"));
            messages::rows.set(message, messages::new_, str("to_be_played"), true, false);
            make_parent_directories(file);
            if (!write_file(request.body, file)) {
                // A page of a file that never came would play silence.
                messages::rows.delete_row(message);
                return reply.refuse(500, "write_failed", str());
            }
            media_file_invalidate_quiet(tenant, file);
            play(request.account, tenant, file, page_urgency::normal);
            return answer_true(reply);
        }
    }
    reply.unsupported_text(str("REST: Unsupported call for page"));
}

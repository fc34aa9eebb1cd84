// The action list of an IVR node, the substitution of the input into action
// parameters, the SOAP input request with its answer and the action URL with
// the patterns applied to its answer.
#include "calls/call_log.h"
#include "calls/call_port_glue.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/client_codes.h"
#include "calls/dial_number.h"
#include "clients/action_url.h"
#include "clients/webclient.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/dial_plan.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "features/ivr_node.h"
#include "sip/name_addr.h"
#include "sip/uri.h"
#include "storage/table.h"
#include "util/regex_match.h"
#include "util/text.h"
#include "util/xml.h"
#include "calls/call_records.h"
#include <cstring>

namespace {

const str col_cid("cid"), col_source("source"), col_from("from"), col_to("to"), col_lang("lang"), col_iu("iu"),
    col_type("type"), blanks(" \t\r\n");

void app_log(int call, int level, int tenant, const str& text) { cobj_log(call, log_app, level, tenant, text, str()); }

// Settings whose value is a forwarding destination: caller digits taken into
// such a value must pass the forwarding policy.
bool is_forward_setting(const str& name) {
    return name == "cfa" || name == "cfb" || name == "cfn" || name == "cfd" || name == "dnd_forward";
}

bool at_node(int call) { return call > 0 && cobjs.exists(call) && cobjs.get(call, cobj_col::app_name) == "ivrnode"; }

// A UTF-8 encoding of a code point; nothing for one outside Unicode or a
// surrogate.
void append_utf8(str& out, long cp) {
    if (cp <= 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Element text with the five predefined and the numeric character references
// resolved; any other "&" stays as written.
str xml_text(const str& raw) {
    static const struct {
        const char* name;
        char value;
    } predefined[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    str out;
    int n = raw.length();
    for (int i = 0; i < n; i++) {
        char c = raw.at(i);
        if (c != '&') {
            out += c;
            continue;
        }
        bool done = false;
        for (const auto& p : predefined) {
            int len = int(strlen(p.name));
            if (i + 1 + len <= n && raw.substr(i + 1, len) == p.name) {
                out += p.value;
                i += len;
                done = true;
                break;
            }
        }
        if (done) continue;
        if (i + 1 < n && raw.at(i + 1) == '#') {
            int j = i + 2;
            bool hex = j < n && (raw.at(j) == 'x' || raw.at(j) == 'X');
            if (hex) j++;
            long cp = 0;
            int digits = 0;
            for (; j < n && digits < 8; j++, digits++) {
                char d = raw.at(j);
                int v = d >= '0' && d <= '9' ? d - '0'
                        : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                        : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                      : -1;
                if (v < 0) break;
                cp = cp * (hex ? 16 : 10) + v;
            }
            if (digits > 0 && j < n && raw.at(j) == ';') {
                append_utf8(out, cp);
                i = j;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The first child element of the content with that local name.
bool child_named(const str& content, const char* local, xml_element& found) {
    str rest = content;
    while (!rest.trim(blanks).empty()) {
        int before = rest.length();
        str piece = xml_next_element(rest);
        if (piece.trim(blanks).empty()) break;
        xml_element e(piece, 1);
        if (e.tag_name().empty()) break;
        if (xml_local_name(e.tag_name()) == local) {
            found = e;
            return true;
        }
        if (rest.length() >= before) break;
    }
    return false;
}

}  // namespace

ivr_action_entry ivr_parse_action(const str& entry) {
    ivr_action_entry e;
    int colon = entry.find(':');
    if (colon < 0 || !(entry.left(colon).to_lower() == "action")) return e;
    e.is_action = true;
    str rest = entry.substr(colon + 1);
    int question = rest.find('?');
    e.name = (question < 0 ? rest : rest.left(question)).to_lower();
    if (question < 0) return e;
    for (const str& pair : str_split(rest.substr(question + 1), '&', -1)) {
        int equals = pair.find('=');
        str name = equals < 0 ? pair : pair.left(equals);
        if (name.empty()) continue;
        e.parameters[name] = equals < 0 ? str() : pair.substr(equals + 1);
    }
    return e;
}

str ivr_action_value(const str& value, const std::map<str, str>& variables) {
    str text = url_decode_form(value, false);
    // The search goes on after each inserted text: a value holding a
    // placeholder itself is taken as it stands, so no input can loop.
    int from = 0;
    for (;;) {
        int open = text.find(str("{"), from);
        int close = text.find(str("}"), from);
        if (open < 0 || close < 0 || close < open) break;
        str name = text.substr(open + 1, close - open - 1).trim(blanks);
        auto it = variables.find(name);
        str inserted = it == variables.end() ? str() : it->second;
        text = text.left(open) + inserted + text.substr(close + 1);
        from = open + inserted.length();
    }
    return text;
}

str ivr_refer_target(const str& number, const str& tenant_name) {
    name_addr target = name_addr::from_uri(sip_uri::from_parts(str("sip"), number, tenant_name, str()));
    target.set_display_name(number);
    return target.to_text();
}

std::vector<str> ivr_split_url_patterns(const str& text) {
    std::vector<str> out;
    int n = text.length(), i = 0;
    while (i < n) {
        while (i < n && (text.at(i) == ' ' || text.at(i) == '\t')) i++;
        if (i >= n) break;
        int second = i + 1;
        while (second < n && text.at(second) != text.at(i)) second++;
        if (second >= n) break;
        int end = second + 1;
        while (end < n && text.at(end) != ' ' && text.at(end) != '\t') end++;
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

ivr_soap_answer ivr_read_soap_answer(const str& body) {
    ivr_soap_answer a;
    if (body.length() > ivr_soap_answer_most) return a;
    // A document type could declare entities; the answer needs none.
    if (body.to_lower().find(str("<!doctype")) >= 0 || body.to_lower().find(str("<!entity")) >= 0) return a;
    xml_element root(body, 1);
    if (!(xml_local_name(root.tag_name()) == "Envelope")) return a;
    xml_element soap_body, output;
    if (!child_named(root.content_raw(), "Body", soap_body)) return a;
    if (!child_named(soap_body.content_raw(), "IVROutput", output)) return a;
    a.valid = true;
    xml_element item;
    if (child_named(output.content_raw(), "Destination", item)) a.destination = xml_text(item.content_raw()).trim(blanks);
    if (child_named(output.content_raw(), "WavFile", item)) a.wav_file = xml_text(item.content_raw()).trim(blanks);
    if (child_named(output.content_raw(), "Clear", item)) a.clear = xml_text(item.content_raw()).trim(blanks);
    return a;
}

void ivr_node_session::dial(const str& number) {
    if (call == 0) return;
    int tenant = account_domain_id(account);
    str normalized = account_normalize_phone_number(tenant, number);
    int dialling = call;
    call = 0;
    cobj_dial_number(account, account_dial_plan_id(account), dialling, normalized);
}

void ivr_node_session::run_actions(const str& input, bool use_action_list) {
    int tenant = account_domain_id(account);
    str list = use_action_list ? setting(ivrnodes::soap_uri).trim(blanks) : str();
    if (list.empty()) {
        if (input.empty()) hang_up();
        else dial(input);
        return;
    }
    int input_account = input.empty() ? 0 : account_find_by_alias(tenant, input);
    std::map<str, str> variables;
    variables[str("input")] = input;
    for (const str& entry : str_split(list, ' ', -1))
        if (!entry.empty()) run_entry(entry, input, input_account, tenant, variables);
}

void ivr_node_session::run_entry(const str& entry, const str& input, int input_account, int tenant,
                                 const std::map<str, str>& variables) {
    ivr_action_entry e = ivr_parse_action(entry);
    auto value_of = [&](const char* name) {
        auto it = e.parameters.find(str(name));
        return it == e.parameters.end() ? str() : ivr_action_value(it->second, variables);
    };
    // Only accounts of the node's own tenant are reached.
    auto target_of = [&]() {
        str named = value_of("account");
        return named.empty() ? input_account : account_find_by_alias(tenant, named);
    };
    if (!e.is_action) {
        str scheme, host, path;
        split_http_url(entry, scheme, host, path);
        str from = cobjs.get(call, cobj_col::from), to = cobjs.get(call, cobj_col::to);
        str body = soap_ivr_input_message(legs.get(leg, leg_col::sip_call_id), input, from, to, legs.get(leg, leg_col::remote_address));
        http_headers headers = http_headers::from_text(str("SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n"));
        webclient_request(tenant, str(call), scheme, host, path, str("POST"), body, headers, web_callback, 1);
        return;
    }
    if (e.name == "dialplan") {
        str plan = value_of("plan");
        int target = target_of();
        int row = dial_plan::rows.find(dial_plan::name, plan, dial_plan::domain, str(tenant));
        if (target && row) {
            app_log(call, 8, tenant,
                    format_text("IVR Node: Set dial plan for destination %s to %s",
                                {format_arg_str(input), format_arg_str(plan)}));
            users::rows.set(target, users::dial_plan, str(row), true, true);
        } else if (target) {
            app_log(call, 3, tenant, format_text("IVR Node: Dial plan %s not found", {format_arg_str(plan)}));
        } else {
            app_log(call, 3, tenant, format_text("IVR Node: User %s not found", {format_arg_str(input)}));
        }
    } else if (e.name == "set") {
        str name = value_of("name"), value = value_of("value");
        int target = target_of();
        if (!target) {
            app_log(call, 3, tenant, format_text("IVR Node: User %s not found", {format_arg_str(input)}));
        } else if (name.empty()) {
            app_log(call, 3, tenant, str("IVR Node: Parameter not set"));
        } else if (is_forward_setting(name) && !value.empty() &&
                   !call_forward_permitted(tenant, target, value)) {
            app_log(call, 3, tenant,
                    format_text("IVR Node: Forwarding %s to %s is not permitted",
                                {format_arg_str(account_name(target)), format_arg_str(value)}));
        } else {
            extlog_add_for_account(account, event_origin{},
                                   format_text("IVR node %s set parameter %s to %s",
                                               {format_arg_str(account_name(account)), format_arg_str(name),
                                                format_arg_str(value)}));
            account_set_setting(target, name, value);
        }
    } else if (e.name == "cmc") {
        if (call) cobj_set_client_code(call, value_of("value"));
    } else if (e.name == "lang") {
        str language = value_of("value");
        app_log(call, 7, tenant, format_text("IVR Node: Set language to %s", {format_arg_str(language)}));
        if (call) cobjs.set(record, cobj_col::language, language);
    } else if (e.name == "goto") {
        str dest = value_of("dest");
        if (dest.empty()) app_log(call, 3, tenant, str("IVR Node: Destination missing for goto"));
        else dial(dest);
    } else if (e.name == "refer") {
        str dest = value_of("dest");
        if (dest.empty()) {
            app_log(call, 3, tenant, str("IVR Node: Destination missing for refer"));
        } else {
            str normalized = account_normalize_phone_number(tenant, dest);
            port_send_refer(port, ivr_refer_target(normalized, domain_name(tenant)));
        }
    } else if (e.name == "bye") {
        if (call) hang_up();
    } else if (e.name == "url") {
        name_addr from = name_addr::from_text(cobjs.get(call, cobj_col::from));
        std::map<str, str> v;
        v[str("cnam")] = from.display_name;
        v[str("from")] = from.uri.get_user();
        v[str("to")] = name_addr::from_text(cobjs.get(call, cobj_col::to)).uri.get_user();
        v[str("account")] = account_name(account);
        v[str("domain")] = domain_name(tenant);
        v[str("input")] = input;
        send_action_url_with_callback(tenant, setting(ivrnodes::acturl_settings), v, ivr_node_url_response,
                                      format_text("%d %d", {format_arg_int(call), format_arg_int(account)}));
    } else {
        app_log(call, 3, tenant, format_text("IVR Node: Unknown action %s", {format_arg_str(e.name)}));
    }
}

void ivr_node_session::play_response(const str& list, const str& clear) {
    str safe;
    for (const str& item : str_split(list, ' ', -1)) {
        if (item.empty()) continue;
        // A web service names files; nothing outside the audio folders plays.
        if (!path_item_safe(item)) {
            app_log(call, 3, account_domain_id(account),
                    format_text("IVR Node: Prompt %s outside the audio folders", {format_arg_str(item)}));
            continue;
        }
        if (!safe.empty()) safe += ' ';
        safe += item;
    }
    if (safe.empty()) return;
    if (!(clear == "false")) digits = str();
    set_prompts(safe);
    play_next();
}

void web_callback(const str& key, const str&, const str&, int code, const str& body, const http_headers&) {
    int call = key.to_int();
    if (!at_node(call)) return;
    ivr_node_session view(*cobjs.record(call));
    int tenant = account_domain_id(view.account);
    if (code < 200 || code > 299) {
        view.run_actions(str(), false);
        app_log(call, 3, tenant, format_text("IVR Node: Received http code %d", {format_arg_int(code)}));
        return;
    }
    ivr_soap_answer answer = ivr_read_soap_answer(body);
    if (!answer.valid) {
        app_log(call, 3, tenant, str("IVR Node: Answer is not the IVR output envelope"));
        view.run_actions(str(), false);
        return;
    }
    if (!answer.wav_file.empty()) {
        app_log(call, 8, tenant,
                format_text("IVR Node: Received response code %d with wav %s",
                            {format_arg_int(code), format_arg_str(answer.wav_file)}));
        view.play_response(answer.wav_file, answer.clear);
        return;
    }
    app_log(call, 8, tenant,
            format_text("IVR Node: Received response code %d with destination %s",
                        {format_arg_int(code), format_arg_str(answer.destination)}));
    view.run_actions(answer.destination, false);
}

void ivr_node_url_response(const str& key, const str&, const str&, int code, const str& body, const http_headers&) {
    if (code < 200 || code > 299) return;
    std::vector<str> fields = str_split(key, ' ', -1);
    if (fields.size() < 2) return;
    int call = fields[0].to_int(), node_account = fields[1].to_int();
    if (!at_node(call) || !(users::rows.get(node_account, users::type) == "ivrnodes") ||
        cobjs.get(call, cobj_col::app_account) != node_account)
        return;
    ivr_node_session view(*cobjs.record(call));
    int tenant = account_domain_id(node_account);
    for (const str& pattern : ivr_split_url_patterns(view.setting(ivrnodes::acturl_regex))) {
        app_log(call, 9, tenant,
                format_text("IVR Node: Trying to match pattern %s against %s",
                            {format_arg_str(pattern), format_arg_str(body)}));
        str result = regex_substitute(body, pattern);
        if (result.empty()) continue;
        app_log(call, 8, tenant,
                format_text("IVR Node: Received response code %d with destination %s",
                            {format_arg_int(code), format_arg_str(result)}));
        view.run_actions(result, false);
        return;
    }
    view.run_actions(str(), false);
    app_log(call, 3, tenant, format_text("IVR Node: Received http code %d", {format_arg_int(code)}));
}

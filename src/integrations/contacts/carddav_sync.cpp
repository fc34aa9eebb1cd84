#include "integrations/contacts/carddav_sync.h"
#include "clients/webclient.h"
#include "config/adrbook_list.h"
#include "config/columns/adrbook.h"
#include "core/format.h"
#include "core/log.h"
#include "integrations/contacts/carddav_account.h"
#include "storage/table.h"
#include "util/xml.h"

namespace {

constexpr int64_t usec_per_second = 1000000;
constexpr int poll_seconds = 900;

const char* const ns_dav = "DAV:";
const char* const ns_carddav = "urn:ietf:params:xml:ns:carddav";
const char* const ns_ctag = "http://calendarserver.org/ns/";

const char* const xml_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char* const content_xml = "Content-type: application/xml; charset=utf-8\r\n";
const char* const content_text_xml = "Content-type: text/xml; charset=utf-8\r\n";
const char* const depth_1 = "Depth: 1\r\n";
const char* const depth_0 = "Depth: 0\r\n";

// Bytes RFC 3986 admits in a path segment stay; the rest, "/" among them,
// is percent-encoded.
str path_segment(const str& text) {
    static const char hex[] = "0123456789ABCDEF";
    str out;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '!' || c == '$' || c == '&' || c == '\'' ||
                     c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=' ||
                     c == ':' || c == '@';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[(c >> 4) & 15];
            out += hex[c & 15];
        }
    }
    return out;
}

void send(carddav_account& record, const str& url, const char* method, const char* depth, const char* content,
          const str& body, int attempts, webclient_callback handler) {
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    str header_text = str(content) + depth + carddav_bearer_line(record);
    webclient_request(record.domain_id.to_int(), record.account_id, scheme, host, path, str(method), body,
                      http_headers::from_text(header_text), handler, attempts);
}

const char* const propfind_open =
    "<d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"http://calendarserver.org/ns/\">";

// The shared frame of the answer handlers: the record when the answer is to
// be read, null after the lines the answer calls for.
carddav_account* answer_record(const str& key, int code, const char* status_text, const char* none_text,
                               const char* failed_text) {
    LOG_AT(log_webclient, 9, 0, format_text(status_text, {format_arg_int(code)}));
    carddav_account* record = carddav_account_find(key.to_int());
    if (!record) {
        LOG_AT(log_webclient, 5, 0, str(none_text));
        return nullptr;
    }
    if (code < 200 || code > 299) {
        LOG_AT_WITH_DOMAIN(log_webclient, 5, record->domain_id.to_int(),
                           format_text(failed_text, {format_arg_int(code)}));
        return nullptr;
    }
    return record;
}

void fetch_and_poll_again(carddav_account& record, const str& body) {
    std::vector<str> fetch;
    carddav_read_multistatus(record, body, fetch);
    if (!fetch.empty()) carddav_get_contacts(record, fetch);
    record.sync_timer.start(control_timer_queue, int64_t(poll_seconds) * usec_per_second,
                            callback_argument(carddav_timer_sync, record.account_id));
}

// ---- the multistatus reader ----

struct open_element {
    str ns, local;
    std::vector<std::pair<str, str>> bindings;   // prefix ("" for the default) to namespace
    str raw, text;                               // content as written, and with entities resolved
};

struct reading {
    carddav_account& record;
    std::vector<str>& fetch;
    str collection;   // decoded
    str href, token, tag, name, etag, status, card;
    bool in_card = false, saw_collection = false;
    bool ctag_only = false;   // a ctag answer: only its last getctag is taken
};

str resolve_prefix(const std::vector<open_element>& stack, const std::vector<std::pair<str, str>>& own,
                   const str& prefix) {
    for (auto it = own.rbegin(); it != own.rend(); ++it)
        if (it->first == prefix) return it->second;
    for (auto e = stack.rbegin(); e != stack.rend(); ++e)
        for (auto it = e->bindings.rbegin(); it != e->bindings.rend(); ++it)
            if (it->first == prefix) return it->second;
    return str();
}

void delete_contact(reading& r, const carddav_card& card) {
    if (card.first.empty() && card.last.empty()) return;
    int_set rows = adrbook::rows.find_all(adrbook::domain, r.record.domain_id, adrbook::user, r.record.account_id);
    bool gone = false;
    for (int id : rows) {
        if (adrbook::rows.get(id, adrbook::first) == card.first && adrbook::rows.get(id, adrbook::name) == card.last) {
            adrbook::rows.delete_row(id);
            gone = true;
        }
    }
    if (gone) adrbook_cache_invalidate(r.record.account_id.to_int());
}

void end_of_response(reading& r) {
    carddav_account& R = r.record;
    if (carddav_percent_decode(r.href) == r.collection) {
        R.sync_token = r.token;
        R.ctag = r.tag;
        R.display_name = r.name;
        r.saw_collection = true;
        return;
    }
    if (r.href.empty()) return;
    str key = carddav_percent_decode(r.href);
    bool known = R.cards.count(key) > 0;
    carddav_card& E = R.cards[key];
    if (r.status == "HTTP/1.1 404 Not Found") {
        if (known) delete_contact(r, E);
        R.cards.erase(key);
        r.status = str();
        return;
    }
    if (R.sync_token.empty() || E.etag != r.etag) r.fetch.push_back(r.href);
    E.href = r.href;
    E.etag = r.etag;
    if (carddav_card_value(r.card, str("VERSION")) != "3.0") return;
    str n = carddav_card_value(r.card, str("N"));
    int first_cut = n.find(';');
    E.last = first_cut < 0 ? n : n.substr(0, first_cut);
    if (first_cut < 0) {
        E.first = str();
    } else {
        str rest = n.substr(first_cut + 1);
        int second_cut = rest.find(';');
        E.first = second_cut < 0 ? rest : rest.substr(0, second_cut);
    }
    E.work = carddav_card_value(r.card, str("TEL;TYPE=WORK"));
    E.cell = carddav_card_value(r.card, str("TEL;TYPE=CELL"));
    adrbook_sync_entry(R.domain_id, R.account_id, E.first, E.last, E.work, E.cell);
}

void element_started(reading& r, const open_element& e) {
    if (e.ns == ns_carddav && e.local == "address-data") {
        r.in_card = true;
        r.card = str();
    }
}

void element_ended(reading& r, const open_element& e, const open_element* parent) {
    const str blanks(" \t\r\n");
    if (r.ctag_only) {
        if (e.ns == ns_ctag && e.local == "getctag") r.tag = e.text.trim(blanks);
        return;
    }
    bool in_response = parent && parent->ns == ns_dav && parent->local == "response";
    if (e.ns == ns_dav) {
        if (e.local == "href" && in_response) r.href = e.raw.trim(blanks);
        else if (e.local == "sync-token") r.token = e.raw.trim(blanks);
        else if (e.local == "displayname") r.name = e.text.trim(blanks);
        else if (e.local == "getetag") r.etag = e.raw.trim(blanks);
        // A propstat's status is about properties, not the member: only the
        // response's own status says that the member is gone.
        else if (e.local == "status" && in_response) r.status = e.text.trim(blanks);
        else if (e.local == "response") end_of_response(r);
        else if (e.local == "multistatus" && !r.saw_collection && !r.token.empty()) r.record.sync_token = r.token;
    } else if (e.ns == ns_ctag && e.local == "getctag") {
        r.tag = e.text.trim(blanks);
    } else if (e.ns == ns_carddav && e.local == "address-data") {
        r.card = e.text;
        r.in_card = false;
    }
}

int skip_past(const str& body, int from, const char* end) {
    int at = body.find(str(end), from);
    return at < 0 ? body.length() : at + int(__builtin_strlen(end));
}

void add_text(std::vector<open_element>& stack, const str& raw, const str& text) {
    if (stack.empty()) return;
    stack.back().raw += raw;
    stack.back().text += text;
}

// One start tag from just after "<"; the position after its ">".
int read_start_tag(reading& r, std::vector<open_element>& stack, const str& body, int i) {
    int n = body.length();
    int name_start = i;
    while (i < n && !xml_is_blank(body.at(i)) && body.at(i) != '>' && body.at(i) != '/') i++;
    str qname = body.substr(name_start, i - name_start);
    std::vector<std::pair<str, str>> own;
    bool empty = false;
    while (i < n && body.at(i) != '>') {
        int c = body.at(i);
        if (c == '/') {
            empty = true;
            i++;
            continue;
        }
        if (xml_is_blank(c)) {
            i++;
            continue;
        }
        empty = false;
        int attr_start = i;
        while (i < n && body.at(i) != '=' && body.at(i) != '>' && !xml_is_blank(body.at(i))) i++;
        str attr = body.substr(attr_start, i - attr_start);
        while (i < n && xml_is_blank(body.at(i))) i++;
        if (i >= n || body.at(i) != '=') continue;
        i++;
        while (i < n && xml_is_blank(body.at(i))) i++;
        if (i >= n) break;
        int quote = body.at(i);
        if (quote != '"' && quote != '\'') continue;
        int value_end = body.find(str(char(quote)), i + 1);
        if (value_end < 0) value_end = n;
        str value = xml_unescape(body.substr(i + 1, value_end - i - 1));
        i = value_end + 1;
        if (attr == "xmlns") own.push_back({str(), value});
        else if (attr.starts_with("xmlns:")) own.push_back({attr.substr(6), value});
    }
    int colon = qname.find(':');
    str prefix = colon < 0 ? str() : qname.substr(0, colon);
    open_element e;
    e.ns = resolve_prefix(stack, own, prefix);
    e.local = colon < 0 ? qname : qname.substr(colon + 1);
    e.bindings = own;
    stack.push_back(e);
    element_started(r, stack.back());
    if (empty) {
        open_element done = stack.back();
        stack.pop_back();
        element_ended(r, done, stack.empty() ? nullptr : &stack.back());
    }
    return i < n ? i + 1 : n;
}

void read_answer(reading& r, const str& body) {
    std::vector<open_element> stack;
    int n = body.length();
    int i = 0;
    while (i < n) {
        int lt = body.find(str("<"), i);
        if (lt < 0) lt = n;
        if (lt > i) {
            str raw = body.substr(i, lt - i);
            add_text(stack, raw, xml_unescape(raw));
        }
        if (lt >= n) break;
        i = lt + 1;
        if (body.substr(i, 1) == "?") {
            i = skip_past(body, i, "?>");
        } else if (body.substr(i, 3) == "!--") {
            i = skip_past(body, i, "-->");
        } else if (body.substr(i, 8) == "![CDATA[") {
            int end = body.find(str("]]>"), i + 8);
            if (end < 0) end = n;
            str content = body.substr(i + 8, end - i - 8);
            add_text(stack, xml_escape_keeping_bytes(content), content);
            i = end + 3;
        } else if (body.substr(i, 1) == "!") {
            i = skip_past(body, i, ">");
        } else if (body.substr(i, 1) == "/") {
            i = skip_past(body, i, ">");
            if (stack.empty()) continue;
            open_element done = stack.back();
            stack.pop_back();
            element_ended(r, done, stack.empty() ? nullptr : &stack.back());
        } else {
            i = read_start_tag(r, stack, body, i);
        }
    }
}

}  // namespace

str carddav_percent_decode(const str& text) {
    str out;
    int n = text.length();
    for (int i = 0; i < n; i++) {
        int c = text.at(i);
        auto hex = [](int h) {
            return h >= '0' && h <= '9'   ? h - '0'
                   : h >= 'a' && h <= 'f' ? h - 'a' + 10
                   : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                          : -1;
        };
        if (c == '%' && i + 2 < n && hex(text.at(i + 1)) >= 0 && hex(text.at(i + 2)) >= 0) {
            out += char(hex(text.at(i + 1)) * 16 + hex(text.at(i + 2)));
            i += 2;
        } else {
            out += char(c);
        }
    }
    return out;
}

str carddav_card_value(const str& card, const str& name) {
    str rest = card;
    str wanted = name.to_upper();
    while (!rest.empty()) {
        str line = rest.take_line();
        int colon = line.find(':');
        if (colon < 0) continue;
        if (line.substr(0, colon).trim(str(" \t\r\n")).to_upper() != wanted) continue;
        str value = line.substr(colon + 1);
        while (!rest.empty() && (rest.at(0) == ' ' || rest.at(0) == '\t')) {
            str probe = rest;
            str next = probe.take_line();
            value += "\r\n" + next;
            rest = probe;
        }
        return value.trim(str(" \t\r\n"));
    }
    return str();
}

void carddav_read_multistatus(carddav_account& record, const str& body, std::vector<str>& fetch) {
    reading r{record, fetch, carddav_percent_decode(carddav_collection_href(record)), {}, {}, {}, {}, {}, {}, {}};
    read_answer(r, body);
}

str carddav_addressbook_url(const carddav_account& record) {
    return record.principals_url + "/" + path_segment(record.email) + "/lists/default";
}

str carddav_collection_href(const carddav_account& record) {
    str scheme, host, path;
    split_http_url(record.principals_url, scheme, host, path);
    return "/" + path.trim_left('/') + "/" + path_segment(record.email) + "/lists/default/";
}

void carddav_initial_sync(carddav_account& record) {
    str body = str(xml_declaration) + propfind_open + "<d:prop><d:displayname /><d:getetag /></d:prop></d:propfind>";
    send(record, carddav_addressbook_url(record), "PROPFIND", depth_1, content_xml, body, 3,
         carddav_initial_sync_response);
}

void carddav_get_contacts(carddav_account& record, const std::vector<str>& hrefs) {
    str body = str(xml_declaration) +
               "<c:addressbook-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
               "<d:prop><d:getetag/><c:address-data/></d:prop>";
    for (const str& href : hrefs) body += "<d:href>" + href + "</d:href>\r\n";
    body += "</c:addressbook-multiget>";
    send(record, carddav_addressbook_url(record), "REPORT", depth_1, content_text_xml, body, 1,
         carddav_contacts_response);
}

void carddav_get_sync_token(carddav_account& record) {
    str body = str(xml_declaration) + propfind_open + "<d:prop><d:sync-token /></d:prop></d:propfind>";
    send(record, carddav_addressbook_url(record), "PROPFIND", depth_1, content_xml, body, 1,
         carddav_sync_token_response);
}

void carddav_sync_collection(carddav_account& record) {
    str body = str(xml_declaration) + "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>" + record.sync_token +
               "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>";
    send(record, carddav_addressbook_url(record), "REPORT", depth_1, content_text_xml, body, 1,
         carddav_sync_collection_response);
}

void carddav_get_ctag(carddav_account& record) {
    str body = str(propfind_open) + "<d:prop><d:displayname/><cs:getctag/><d:getetag/></d:prop></d:propfind>";
    send(record, carddav_addressbook_url(record), "PROPFIND", depth_0, content_xml, body, 1,
         carddav_getctag_response);
}

void carddav_get_all_contacts(carddav_account& record) {
    str body = str("<card:addressbook-query xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">"
                   "<d:prop><d:getetag/><card:address-data/></d:prop></card:addressbook-query>");
    send(record, carddav_addressbook_url(record), "REPORT", depth_1, content_xml, body, 1,
         carddav_all_contacts_response);
}

void carddav_discover(carddav_account& record) {
    send(record, carddav_installation_values().discovery_url, "PROPFIND", depth_1, content_xml, str(), 3,
         carddav_discovery_response);
}

void carddav_initial_sync_response(const str& key, const str&, const str&, int code, const str& body,
                                   const http_headers&) {
    carddav_account* record = answer_record(key, code, "Carddav: initial sync response: code=%d",
                                            "Carddav: initial sync response: No carddav object found.",
                                            "Carddav: Initial sync failed. Error code = %d");
    if (record) fetch_and_poll_again(*record, body);
}

void carddav_contacts_response(const str& key, const str&, const str&, int code, const str& body,
                               const http_headers&) {
    carddav_account* record = answer_record(key, code, "Carddav: contacts response: code=%d",
                                            "Carddav: contacts response: No carddav object found.",
                                            "Carddav: Failed to get contacts. Error code = %d");
    if (!record) return;
    std::vector<str> dropped;
    carddav_read_multistatus(*record, body, dropped);
    if (record->sync_token.empty()) carddav_get_sync_token(*record);
}

void carddav_sync_token_response(const str& key, const str&, const str&, int code, const str& body,
                                 const http_headers&) {
    carddav_account* record = answer_record(key, code, "Carddav: sync token response: code=%d",
                                            "Carddav: sync token response: No carddav object found.",
                                            "Carddav: Failed to get sync token. Error code = %d");
    if (!record) return;
    std::vector<str> dropped;
    carddav_read_multistatus(*record, body, dropped);
}

void carddav_sync_collection_response(const str& key, const str&, const str&, int code, const str& body,
                                      const http_headers&) {
    carddav_account* record = answer_record(key, code, "Carddav: new sync token response: code=%d",
                                            "Carddav: new sync token response: No carddav object found.",
                                            "Carddav: Failed to get new sync token. Error code = %d");
    if (record) fetch_and_poll_again(*record, body);
}

void carddav_getctag_response(const str& key, const str&, const str&, int code, const str& body,
                              const http_headers&) {
    carddav_account* record = answer_record(key, code, "Carddav: getctag response: code=%d",
                                            "Carddav: getctag response: No carddav object found.",
                                            "Carddav: Failed to obtain getctag. Error code = %d");
    if (!record) return;
    std::vector<str> dropped;
    reading r{*record, dropped, str(), {}, {}, {}, {}, {}, {}, {}};
    r.ctag_only = true;
    read_answer(r, body);
    record->ctag = r.tag;
}

void carddav_all_contacts_response(const str& key, const str&, const str&, int code, const str&,
                                   const http_headers&) {
    carddav_account* record = answer_record(key, code, "Carddav: all contacts response: code=%d",
                                            "Carddav: all contacts response: No carddav object found.",
                                            "Carddav: Failed to get all contacts. Error code = %d");
    if (record) carddav_get_sync_token(*record);
}

void carddav_discovery_response(const str&, const str&, const str&, int, const str&, const http_headers&) {}

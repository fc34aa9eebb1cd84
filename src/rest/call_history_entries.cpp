/*
 * Builds the JSON objects of the call history lists from stored rows. Both builders start with an
 * opening brace, add members through member, which sets the commas, and close the object at the
 * end. call_history_entry_json starts from a call record and looks up its queue visits, while
 * queue_call_json starts from a visit and looks up its call record. Values are turned into
 * finished JSON text before they reach member.
 */
#include "rest/call_history_entries.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "core/format.h"
#include "sip/name_addr.h"
#include "storage/disk_table.h"
#include "util/text.h"

namespace {


// Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2.
int64_t seconds_of_ms(const str& ms) { return (ms.to_long() + 500) / 1000; }

// out must already hold the opening brace, since a length above 1 is what tells that a comma is
// due. json is inserted as it stands, so it must be valid JSON already.
void member(str& out, const char* name, const str& json) {
    if (out.length() > 1) out.append_char(',');
    out += format_text("%j:%s", {format_arg_str(str(name)), format_arg_str(json)});
}
str quoted(const str& text) { return format_text("%j", {format_arg_str(text)}); }
str flag(bool on) { return str(on ? "true" : "false"); }

// A stored time is a number already; anything else would break the object.
str number_text(const str& stored) {
    // 1700000000.25 stays a bare number; a text with any other character, such as 12:30, is
    // quoted.
    bool ok = !stored.empty();
    for (int i = 0; i < stored.length() && ok; i++) {
        char c = stored.at(i);
        ok = (c >= '0' && c <= '9') || c == '.' || (c == '-' && i == 0);
    }
    return ok ? stored : quoted(stored);
}

str names_of(const str& ids) {
    str out("[");
    for (const str& id : str_split(ids, ' ', -1)) {
        // Neighbouring blanks in the stored list yield empty pieces, which are no ids.
        if (id.empty()) continue;
        if (out.length() > 1) out.append_char(',');
        out += quoted(account_name(id.to_int()));
    }
    out.append_char(']');
    return out;
}

}  // namespace

str call_history_entry_json(int row, const str& call_id, bool inbound) {
    if (!cdr::rows.get(row, cdr::n).empty()) return str("{}");
    auto cell = [&](column field) { return cdr::rows.get(row, field); };
    name_addr from = name_addr::from_text(cell(cdr::f)), to = name_addr::from_text(cell(cdr::t));
    str out("{");
    member(out, "id", quoted(cell(cdr::i)));
    member(out, "from", quoted(cell(cdr::f)));
    member(out, "to", quoted(cell(cdr::t)));
    member(out, "from-number", quoted(from.uri.get_user()));
    member(out, "to-number", quoted(to.uri.get_user()));
    member(out, "from-name", quoted(from.display_name));
    member(out, "to-name", quoted(to.display_name));
    member(out, "inbound", flag(inbound));
    member(out, "external", flag(!cell(cdr::tr).empty()));
    // From here on a member is left out when its column is empty, so a client can tell an unknown
    // value from false.
    if (!cell(cdr::t0).empty()) member(out, "start", number_text(cell(cdr::t0)));
    if (!cell(cdr::t1).empty()) member(out, "connect", number_text(cell(cdr::t1)));
    if (!cell(cdr::t2).empty()) member(out, "end", number_text(cell(cdr::t2)));
    if (!cell(cdr::ca).empty()) member(out, "category", quoted(cell(cdr::ca)));
    if (!cell(cdr::r).empty()) member(out, "rating", quoted(cell(cdr::r)));
    if (!cell(cdr::ab).empty()) member(out, "abandoned", flag(cell(cdr::ab) == "true"));
    if (!cell(cdr::av).empty()) member(out, "available", format_text("%d", {format_arg_int(cell(cdr::av).to_int())}));
    if (!cell(cdr::cb).empty()) member(out, "missed", flag(cell(cdr::cb) == "true"));
    // Tells that a comment exists, not what it says.
    if (!cell(cdr::co).empty()) member(out, "comment", str("true"));
    if (!cell(cdr::cm).empty()) member(out, "cmc", quoted(cell(cdr::cm)));
    for (int v : cdri::rows.find_all(cdri::cid, call_id))
        if (cdri::rows.get(v, cdri::y) == "acd") {
            member(out, "queue", str("true"));
            // Stops at the first match, or a call with two queue visits would get the member
            // twice.
            break;
        }
    out.append_char('}');
    return out;
}

str queue_call_json(int, int visit) {
    auto v = [&](column field) { return cdri::rows.get(visit, field); };
    int call = cdr::rows.find(cdr::i, v(cdri::cid));
    // The call record may be gone while the visit remains; its members are then empty texts.
    auto c = [&](column field) { return call > 0 ? cdr::rows.get(call, field) : str(); };
    int64_t ivr = seconds_of_ms(v(cdri::di)), ring = seconds_of_ms(v(cdri::dr));
    int agent = v(cdri::e).to_int();
    str queue = account_name(v(cdri::u).to_int()), agent_name = agent ? account_name(agent) : str();
    auto n = [](int64_t x) { return format_text("%d", {format_arg_int64(x)}); };
    str out("{");
    member(out, "id", quoted(c(cdr::i)));
    member(out, "from", quoted(v(cdri::f)));
    member(out, "to", quoted(v(cdri::t)));
    member(out, "start", quoted(v(cdri::s)));
    // Any text in dt selects the answered form, even a talk time of 0.
    if (!v(cdri::dt).empty()) {
        member(out, "account", quoted(agent_name));
        member(out, "ivr", n(ivr));
        member(out, "ring", n(ring));
        // The sum of the rounded parts, so that the three figures agree: 1400 ms and 1400 ms give
        // 1 + 1 = 2, although 2800 ms would round to 3.
        member(out, "wait", n(ivr + ring));
        member(out, "talk", n(seconds_of_ms(v(cdri::dt))));
        member(out, "hold", n(seconds_of_ms(v(cdri::dh))));
        member(out, "idle", n(seconds_of_ms(v(cdri::dl))));
        member(out, "category", quoted(c(cdr::ca)));
        member(out, "rating", quoted(c(cdr::r)));
        member(out, "abandoned", flag(c(cdr::ab) == "true"));
        member(out, "available", quoted(c(cdr::av)));
        // Here missed is a list of account names, while in call_history_entry_json it is a
        // boolean.
        member(out, "missed", names_of(v(cdri::im)));
    } else {
        member(out, "ivr", n(ivr));
        member(out, "ring", n(ring));
        member(out, "category", quoted(c(cdr::ca)));
        member(out, "abandoned", flag(c(cdr::ab) == "true"));
        member(out, "available", quoted(c(cdr::av)));
        member(out, "missed", names_of(v(cdri::im)));
        member(out, "reason", quoted(v(cdri::r)));
    }
    member(out, "queue", quoted(queue));
    out.append_char('}');
    return out;
}

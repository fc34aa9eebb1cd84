/*
 * Turns the stored detail rows of one call into an HTML table, one table row per detail row. The
 * left cell shows how long after the call's start the step began, the right one who or what
 * handled it, followed by a list of durations, extension, language and reason. Plain text is
 * escaped at the point where it enters the markup, so the finished fragments are joined without a
 * second escaping. Words come from the dictionary provider in the requested language, while the
 * row's own values are shown as stored.
 */
#include "features/call_history.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <vector>

namespace {

// Without a registered dictionary the result is empty and the table is still built: an account
// "40" of kind "hunt" then reads "40 ()".
str translate(const char* section, const char* key, const str& language) {
    return dict_translate.provided() ? dict_translate(str(section), str(key), language) : str();
}

struct kind_label {
    const char* kind;
    const char* section;
    const char* key;
};
// Maps the kind stored in a detail row to its dictionary section and key. A kind that is not
// listed adds no word in parentheses, so the account's name and number stand alone.
const kind_label kind_labels[] = {
    {"acd", "dom_accounts", "name_acd"},       {"hunt", "dom_accounts", "name_hunt"},
    {"mailbox", "dom_callog", "mailbox"},      {"attendant", "dom_accounts", "name_aa"},
    {"hoot", "dom_accounts", "name_page"},     {"orbit", "dom_accounts", "name_orbit"},
    {"conference", "dom_accounts", "name_conf"}, {"srvflag", "dom_accounts", "name_srv"},
    {"ivrnode", "dom_accounts", "name_ivr"},   {"cc", "dom_accounts", "name_cc"},
};

struct reason_label {
    const char* reason;
    const char* key;
};
// A reason that is not listed here gets the key "other"; its raw value is printed in parentheses
// either way.
const reason_label reason_labels[] = {
    {"admin", "adminexit"},      {"reason-hr", "hangup"}, {"reason-hw", "dropout"},
    {"reason-max", "maxcalls"},  {"reason-ra", "anonymous"}, {"reason-rr", "redirect"},
    {"reason-rw", "wait"},       {"reason-soap", "soap"}, {"reason-user", "userexit"},
};

// Takes plain text for both parts and escapes it. Passing markup as the value would show the tags
// as text.
str item(const str& label, const str& value) {
    return format_text("<li>%s: %s</li>", {format_arg_str(xml_escape(label)), format_arg_str(xml_escape(value))});
}

// Adds up to two words, leaving out empty ones: display name "Sales" and number "40" give "Sales:"
// and "40", which label_words joins to "Sales: 40".
void account_words(int account, std::vector<str>& words) {
    str display = account_display_name(account);
    if (!display.empty()) words.push_back(display + str(":"));
    str number = account_name(account);
    if (!number.empty()) words.push_back(number);
}

str label_words(const str& kind, int account, int extension, const str& language) {
    std::vector<str> words;
    // An attendant row without an account is described by its extension and labelled as one,
    // instead of taking the attendant label from the table.
    if (account == 0 && kind == "attendant") {
        account_words(extension, words);
        words.push_back(str("(") + translate("dom_accounts", "name_ext", language) + str(")"));
    } else {
        account_words(account, words);
        for (const kind_label& k : kind_labels)
            if (kind == k.kind) words.push_back(str("(") + translate(k.section, k.key, language) + str(")"));
    }
    str out;
    for (const str& w : words) {
        if (!out.empty()) out += " ";
        out += w;
    }
    return out;
}

// Returns finished markup, or an empty string when nothing applies, so that the cell does not end
// in an empty list.
str detail_list(int row, const str& language) {
    std::vector<str> items;
    const std::pair<column, const char*> durations[] = {
        {cdri::di, "durivr"}, {cdri::dr, "durring"}, {cdri::dt, "durtalk"}, {cdri::dh, "durhold"}};
    for (const auto& d : durations) {
        long long ms = cdri::rows.get(row, d.first).to_long();
        // Milliseconds are rounded to the nearest second: 1499 gives "00:01" and 1500 gives
        // "00:02". The test is on the unrounded value, so 400 ms is still listed, as "00:00".
        if (ms > 0) items.push_back(item(translate("dom_acd4", d.second, language), duration_text((ms + 500) / 1000)));
    }
    int extension = cdri::rows.get(row, cdri::e).to_int();
    if (extension != 0) {
        str display = account_display_name(extension), number = account_name(extension);
        str shown = display.empty() ? number : display + str(" (") + number + str(")");
        items.push_back(item(translate("dom_accounts", "name_ext", language), shown));
    }
    str lang = cdri::rows.get(row, cdri::l);
    if (!lang.empty()) items.push_back(item(translate("usr_header", "lang", language), lang));
    str reason = cdri::rows.get(row, cdri::r);
    if (!reason.empty()) {
        const char* key = "other";
        for (const reason_label& r : reason_labels)
            if (reason == r.reason) key = r.key;
        items.push_back(format_text("<li>%s: %s (%s)</li>",
                                    {format_arg_str(xml_escape(translate("usr_header", "reason", language))),
                                     format_arg_str(xml_escape(translate("dom_acd3", key, language))),
                                     format_arg_str(xml_escape(reason))}));
    }
    if (items.empty()) return str();
    str list("<ul>");
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) list += "\n";
        list += items[i];
    }
    list += "</ul>";
    return list;
}

}  // namespace

// For 3725 seconds h is 1, m is 125 / 60 = 2 and s is 5, giving "1:02:05"; 3599 gives "59:59".
// Negative input becomes "00:00", which also covers a detail row stamped before the call's start.
str duration_text(long long seconds) {
    if (seconds < 0) seconds = 0;
    long long h = seconds / 3600;
    int m = int(seconds % 3600 / 60), s = int(seconds % 60);
    if (h > 0) return format_text("%d:%02d:%02d", {format_arg_int64(h), format_arg_int(m), format_arg_int(s)});
    return format_text("%02d:%02d", {format_arg_int(m), format_arg_int(s)});
}

// The flag must match the id, because the same number is looked up either among the live objects
// or in the stored records.
str email_call_history(int call, const str& language, bool live) {
    if (call == 0) return str();
    str start = live ? cobjs.text(call, cobj_col::start_time) : cdr::rows.get(call, cdr::t0);
    str call_id = live ? cobjs.get(call, cobj_col::call_id) : cdr::rows.get(call, cdr::i);
    // Detail rows are found by call id alone, so without one there is nothing to search for.
    if (call_id.empty()) return str();
    usec_time t0 = usec_time::from_seconds_text(start);
    str rows;
    for (int row : cdri::rows.find_all(cdri::cid, call_id)) {
        // A call started at second 1000 with a step at second 1075 shows "01:15".
        usec_time at = usec_time::from_seconds_text(cdri::rows.get(row, cdri::s));
        str time_cell = format_text("<td style=\"vertical-align: top\"><p>%s</p></td>",
                                    {format_arg_str(xml_escape(duration_text(usec_time::diff_seconds(at, t0))))});
        str words = label_words(cdri::rows.get(row, cdri::y), cdri::rows.get(row, cdri::u).to_int(),
                                cdri::rows.get(row, cdri::e).to_int(), language);
        // Only the words are escaped here; detail_list has already escaped its contents and must
        // keep its tags.
        str detail = format_text("<td style=\"vertical-align: top\"><p>%s</p>%s</td>",
                                 {format_arg_str(xml_escape(words)), format_arg_str(detail_list(row, language))});
        if (!rows.empty()) rows += "\n";
        rows += format_text("<tr class=\"cdr-detail\">%s%s</tr>", {format_arg_str(time_cell), format_arg_str(detail)});
    }
    if (rows.empty()) return str();
    return format_text("<table class=\"cText\">%s</table>", {format_arg_str(rows)});
}

#include "calls/call_log.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/object_store.h"
#include <cstdint>
#include <utility>

namespace {

const str cell_logs("logs"), cell_lastlog("lastlog"), cell_logcount("logcount"), cell_logfull("logfull");

// Appends the bytes of a text; append keeps a reserved room, where += of an
// empty value would take the other value's buffer instead.
void put(str& out, const str& text) { out.append(text.data(), text.length()); }
void put(str& out, const char* text) { out.append(text, int(__builtin_strlen(text))); }

// An entry without its time, the part that decides whether two entries are
// equal; written directly, as the formatter would (%d, %j), since every call
// logs a few dozen entries.
str entry_tail(int level, const str& text, const str& extra) {
    str m = json_escape_utf8(text);
    str a = extra.empty() ? str() : json_escape_utf8(extra);
    str l(level);
    str tail;
    tail.reserve(16 + l.length() + m.length() + (extra.empty() ? 0 : 8 + a.length()));
    put(tail, ",\"l\":");
    put(tail, l);
    put(tail, ",\"m\":\"");
    put(tail, m);
    if (!extra.empty()) {
        put(tail, "\",\"a\":\"");
        put(tail, a);
    }
    put(tail, "\"}");
    return tail;
}

// Seconds with six decimals, written directly: a call logs a few dozen entries.
str time_text() {
    usec_time now = usec_time::now();
    char b[32];
    char* end = b + sizeof b;
    char* at = end;
    uint32_t micro = uint32_t(now.v % 1000000u);
    for (int i = 0; i < 6; i++, micro /= 10) *--at = char('0' + micro % 10);
    *--at = '.';
    uint64_t seconds = uint64_t(now.seconds());
    do {
        *--at = char('0' + seconds % 10);
        seconds /= 10;
    } while (seconds);
    return str(at, int(end - at));
}

// The head up to the time depends only on the category, so each is made once.
const str& head_prefix(int category) {
    static str made[log_category_count];
    str& prefix = made[category];
    if (prefix.empty()) prefix = format_text("{\"c\":%j,\"t\":", {format_arg_str(log_category_names(category))});
    return prefix;
}

void append_entry_head(str& out, int category, const str& when) {
    if (category < 0 || category >= log_category_count) {
        put(out, format_text("{\"c\":%j,\"t\":%s", {format_arg_str(log_category_names(category)), format_arg_str(when)}));
        return;
    }
    put(out, head_prefix(category));
    put(out, when);
}

// lastlog holds the category name and the tail of the last entry: equal to
// this entry's when it is that name followed by that tail.
bool same_as_last(const str& last, const str& name, const str& tail) {
    int n = name.length();
    if (last.length() != n + tail.length()) return false;
    return __builtin_memcmp(last.data(), name.data(), size_t(n)) == 0 &&
           __builtin_memcmp(last.data() + n, tail.data(), size_t(tail.length())) == 0;
}

// Appends ",piece" (or the piece alone) to the cell without copying what is
// there: the cell gives up its share of the text, which then grows in place
// and goes back. The pool's blocks are powers of two, so asking for just the
// room needed already doubles it when full; asking for twice that would hold
// up to four times the text for the whole call.
void append_to_logs(int call_object, str logs, const str& piece) {
    int need = logs.length() + 1 + piece.length();
    if (logs.buffer_size() < need) logs.reserve(need > 256 ? need : 256);
    if (!logs.empty()) logs.append_char(',');
    put(logs, piece);
    cobjs.set(call_object, cell_logs, logs);
}

void store_entry(int call_object, int category, int level, const str& text, const str& extra) {
    // A full log empties logcount, so only an empty count needs the full mark read.
    int count = cobjs.get(call_object, cell_logcount).to_int();
    if (count == 0 && !cobjs.get(call_object, cell_logfull).empty()) return;
    str tail = entry_tail(level, text, extra);
    const str& name = log_category_names(category);
    if (count > 0 && same_as_last(cobjs.get(call_object, cell_lastlog), name, tail)) {
        cobjs.set(call_object, cell_logcount, str(count + 1));
        return;
    }
    str when = time_text();
    str pieces;
    if (count > 1) {
        append_entry_head(pieces, log_general, when);
        put(pieces, format_text(",\"l\":1,\"m\":%j}",
                                {format_arg_str(format_text("Last message repeated %d times", {format_arg_int(count)}))}));
        pieces.append_char(',');
    }
    pieces.reserve(pieces.length() + 32 + when.length() + tail.length());
    append_entry_head(pieces, category, when);
    put(pieces, tail);
    // The cell lets go of its share, so that the text can grow in place.
    str logs = cobjs.take(call_object, cell_logs);
    if (logs.length() + 1 + pieces.length() > call_log_cap_bytes) {
        cobjs.set(call_object, cell_logfull, str("true"));
        str note;
        append_entry_head(note, log_general, when);
        note += format_text(",\"l\":1,\"m\":%j}",
                            {format_arg_str(format_text("Call log full at %d bytes; further lines go to the system log only",
                                                        {format_arg_int(call_log_cap_bytes)}))});
        append_to_logs(call_object, std::move(logs), note);
        cobjs.set(call_object, cell_lastlog, str());
        cobjs.set(call_object, cell_logcount, str());
        return;
    }
    append_to_logs(call_object, std::move(logs), pieces);
    str key;
    key.reserve(name.length() + tail.length());
    put(key, name);
    put(key, tail);
    cobjs.set(call_object, cell_lastlog, key);
    // Most entries follow a different one, whose count is 1 already.
    if (count != 1) cobjs.set(call_object, cell_logcount, str("1"));
}

}  // namespace

void call_object_log(int call_object, int category, int level, int tenant, const str& text, const str& extra) {
    if (setting_value(setting_keep_call_logs) != "false" && cobjs.exists(call_object))
        store_entry(call_object, category, level, text, extra);
    bool global = log_enabled(category, level);
    bool own = tenant > 0 && log_enabled_for_domain(category, level, tenant);
    if (!global && !own) return;
    str line = format_text("Call %d: %s", {format_arg_int(call_object), format_arg_str(text)});
    if (global) log_message(category, level, tenant, line);
    if (own) log_message_for_domain(category, level, tenant, line);
}

#include "calls/call_log.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "calls/call_records.h"
#include <cstdint>

namespace {

const str cell_logs("logs"), cell_lastlog("lastlog"), cell_logcount("logcount"), cell_logfull("logfull");

// Appends the bytes of a text; append keeps a reserved room, where += of an
// empty value would take the other value's buffer instead.
void put(str& out, const str& text) { out.append(text.data(), text.length()); }
void put(str& out, const char* text) { out.append(text, int(__builtin_strlen(text))); }

// Whether JSON escaping leaves the text as it is: no control byte, '"', '\\'
// or byte from 0x80 (a UTF-8 sequence is checked by the escaper). Most lines
// are plain ASCII, so they are copied without the escaper's shared copy.
bool json_plain(const str& text) {
    const unsigned char* s = text.udata();
    int n = text.length();
    constexpr uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        __builtin_memcpy(&w, s + i, sizeof w);
        uint64_t control = (w - ones * 0x20) & ~w;
        uint64_t q = w ^ (ones * 0x22), quote = (q - ones) & ~q;
        uint64_t k = w ^ (ones * 0x5C), backslash = (k - ones) & ~k;
        if ((control | quote | backslash | w) & tops) return false;
    }
    for (; i < n; i++)
        if (s[i] < 0x20 || s[i] == '"' || s[i] == '\\' || s[i] >= 0x80) return false;
    return true;
}

// The key of an entry: its category name and the entry without its time, the
// part that decides whether two entries are equal. Written directly, as the
// formatter would (%d, %j), since every call logs a few dozen entries; the
// entry's bytes after the time are the key's after the name.
str entry_key(const str& name, int level, const str& text, const str& extra) {
    bool text_plain = json_plain(text), extra_plain = extra.empty() || json_plain(extra);
    str m = text_plain ? str() : json_escape_utf8(text);
    str a = extra_plain ? str() : json_escape_utf8(extra);
    const str& mt = text_plain ? text : m;
    const str& at = extra_plain ? extra : a;
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = format_decimal_before(end, level);
    int n = int(end - first);
    str key;
    key.reserve(name.length() + 16 + n + mt.length() + (extra.empty() ? 0 : 8 + at.length()));
    put(key, name);
    put(key, ",\"l\":");
    key.append(first, n);
    put(key, ",\"m\":\"");
    put(key, mt);
    if (!extra.empty()) {
        put(key, "\",\"a\":\"");
        put(key, at);
    }
    put(key, "\"}");
    return key;
}

// Seconds with six decimals, written directly at the end of a room of its
// own: a call logs a few dozen entries.
struct time_text {
    char room[32];
    const char* at;
    int length() const { return int(room + sizeof room - at); }
    time_text() {
        usec_time now = usec_time::now();
        char* p = room + sizeof room;
        uint32_t micro = uint32_t(now.v % 1000000u);
        for (int i = 0; i < 6; i++, micro /= 10) *--p = char('0' + micro % 10);
        *--p = '.';
        at = format_decimal_before(p, int64_t(now.seconds()));
    }
};

// The head up to the time depends only on the category, so each is made once.
const str& head_prefix(int category) {
    static str made[log_category_count];
    str& prefix = made[category];
    if (prefix.empty()) prefix = format_text("{\"c\":%j,\"t\":", {format_arg_str(log_category_names(category))});
    return prefix;
}

void append_entry_head(str& out, int category, const time_text& when) {
    if (category < 0 || category >= log_category_count) {
        put(out, format_text("{\"c\":%j,\"t\":%s", {format_arg_str(log_category_names(category)),
                                                     format_arg_str(str(when.at, when.length()))}));
        return;
    }
    put(out, head_prefix(category));
    out.append(when.at, when.length());
}

// The cell gives up its share of the text, which then grows in place and goes
// back. The pool's blocks are powers of two, so asking for just the room
// needed already doubles it when full; asking for twice that would hold up to
// four times the text for the whole call.
void make_room(str& logs, int more) {
    int need = logs.length() + 1 + more;
    if (logs.buffer_size() < need) logs.reserve(need > 256 ? need : 256);
    if (!logs.empty()) logs.append_char(',');
}

void store_entry(int call_object, int category, int level, const str& text, const str& extra) {
    // The cells are read in place: a copy of a long text takes the text
    // pool's lock, and every entry reads the previous one.
    auto* r = cobjs.record(call_object);
    if (!r || r->row == 0) return;
    // A full log empties logcount, so only an empty count needs the full mark read.
    int count = r->log_repeats;
    if (count == 0 && !r->log_full.empty()) return;
    const str& name = log_category_names(category);
    str key = entry_key(name, level, text, extra);
    if (count > 0 && key.equals(r->last_log_key)) {
        cobjs.set(*r, cobj_col::log_repeats, count + 1);
        return;
    }
    time_text when;
    str repeats;
    if (count > 1) {
        append_entry_head(repeats, log_general, when);
        put(repeats, format_text(",\"l\":1,\"m\":%j}",
                                 {format_arg_str(format_text("Last message repeated %d times", {format_arg_int(count)}))}));
        repeats.append_char(',');
    }
    // The entry's head, then the key's bytes after the name.
    bool known = category >= 0 && category < log_category_count;
    int tail = key.length() - name.length();
    int entry = repeats.length() + (known ? head_prefix(category).length() + when.length() : 0) + tail;
    str logs = cobjs.take(call_object, cobj_col::log_entries);
    str unknown_head;
    if (!known) {
        append_entry_head(unknown_head, category, when);
        entry += unknown_head.length();
    }
    if (logs.length() + 1 + entry > call_log_cap_bytes) {
        cobjs.set(*r, cobj_col::log_full, str("true"));
        str note;
        append_entry_head(note, log_general, when);
        note += format_text(",\"l\":1,\"m\":%j}",
                            {format_arg_str(format_text("Call log full at %d bytes; further lines go to the system log only",
                                                        {format_arg_int(call_log_cap_bytes)}))});
        make_room(logs, note.length());
        put(logs, note);
        cobjs.set(*r, cobj_col::log_entries, logs);
        cobjs.set(*r, cobj_col::last_log_key, str());
        cobjs.set_empty(*r, cobj_col::log_repeats);
        return;
    }
    make_room(logs, entry);
    put(logs, repeats);
    if (known) append_entry_head(logs, category, when);
    else put(logs, unknown_head);
    logs.append(key.data() + name.length(), tail);
    // Neither cell is indexed, and take marked each written: the texts move
    // back into their cells instead of being shared and given up again.
    r->log_entries = std::move(logs);
    str previous = cobjs.take(call_object, cobj_col::last_log_key);
    r->last_log_key = std::move(key);
    // Most entries follow a different one, whose count is 1 already.
    if (count != 1) cobjs.set(*r, cobj_col::log_repeats, 1);
}

}  // namespace

bool call_object_log_wanted(int call_object, int category, int level, int tenant) {
    if (call_object && setting_value(setting_keep_call_logs) != "false" && cobjs.exists(call_object)) return true;
    return log_enabled(category, level) || (tenant > 0 && log_enabled_for_domain(category, level, tenant));
}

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

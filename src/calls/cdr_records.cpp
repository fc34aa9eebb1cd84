#include "calls/cdr_records.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_ports.h"
#include "storage/disk_table.h"
#include "storage/object_store.h"
#include "util/random.h"
#include "util/timezone.h"
#include <iterator>
#include <vector>

provider<void(int)> script_emit_cdr("script_emit_cdr", provider_need::optional);
provider<void(int, const str&, int)> script_analyze_call("script_analyze_call", provider_need::optional);

namespace {

const char* const snapshot_cells[] = {"cdrid", "id", "domain", "from", "to", "final_to", "cmc", "lang",
                                      "iu", "type", "t0", "dw", "dr", "dh", "ia", "missed"};

bool key_in_use(int call_object, const str& key) {
    if (cdr.find(str("i"), key) != 0) return true;
    for (int other : cobjs.find_all(str("id"), key))
        if (other != call_object) return true;
    return cobjs.find(str("cdrid"), key) != 0;
}

}  // namespace

str cobj_snapshot(int call_object) {
    // Every leg's hang-up takes one, so the names are made once and the text
    // is written into a buffer of its final size.
    constexpr int count = int(sizeof snapshot_cells / sizeof snapshot_cells[0]);
    static const std::vector<str> names(std::begin(snapshot_cells), std::end(snapshot_cells));
    str values[count];
    int need = 2;
    for (int i = 0; i < count; i++) {
        values[i] = json_escape_utf8(cobjs.get(call_object, names[size_t(i)]));
        need += names[size_t(i)].length() + values[i].length() + 6;
    }
    str out;
    out.reserve(need);
    out.append_char('{');
    for (int i = 0; i < count; i++) {
        if (i > 0) out.append_char(',');
        out.append_char('"');
        out.append(names[size_t(i)].data(), names[size_t(i)].length());
        out.append("\":\"", 3);
        out.append(values[i].data(), values[i].length());
        out.append_char('"');
    }
    out.append_char('}');
    return out;
}

void cdr_write_leg(int call_object, int leg) {
    str key = cobjs.get(call_object, str("cdrid"));
    if (key.empty()) key = cobjs.get(call_object, str("id"));
    if (key.empty()) key = legs.get(leg, str("cid"));
    str ext = legs.get(leg, str("ext"));
    str trunk = legs.get(leg, str("trunk"));
    if (ext.empty() && trunk.empty()) return;
    disk_table& t = ext.empty() ? cdrt : cdre;
    int row = t.new_row(false);
    t.set(row, str("cid"), key, false);
    t.set(row, str("d"), legs.get(leg, str("domain")), false);
    t.set(row, str("f"), legs.get(leg, str("from")), false);
    t.set(row, str("t"), legs.get(leg, str("to")), false);
    t.set(row, ext.empty() ? str("l") : str("u"), ext.empty() ? trunk : ext, false);
    t.set(row, str("vq"), legs.get(leg, str("stat")), true);
}

void cdr_set_category(int cdr_row, const str& category) { cdr.set(cdr_row, str("ca"), category, true); }

void cobj_claim_cdr_key(int call_object) {
    str key = cobjs.get(call_object, str("id"));
    if (key.empty() || !key_in_use(call_object, key)) return;
    str fresh;
    do {
        fresh = key;
        fresh += str(";q");
        for (int i = 0; i < 6; i++) {
            int digit = (random_int() & 0xffff) % 36;
            fresh += char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        }
    } while (key_in_use(call_object, fresh));
    int tenant = cobjs.get(call_object, str("domain")).to_int();
    cobj_log(call_object, log_general, 4, tenant,
             format_text("Call-ID %s already in use, CDR key %s", {format_arg_str(key), format_arg_str(fresh)}),
             empty_str);
    cobjs.set(call_object, str("id"), fresh);
}

str cdr_day_text(int tenant, int64_t seconds) {
    local_time_fields f = time_to_local_fields(seconds, timezone_of_domain(tenant));
    return format_text("%04d%02d%02d", {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day)});
}

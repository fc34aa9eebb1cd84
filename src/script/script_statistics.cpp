/*
 * Builds a JSON object of live counts by walking a fixed table of names and counter functions,
 * calling each counter in turn and writing the ones that are not zero.
 */
#include "script/script_statistics.h"
#include "script/integrations.h"
#include "core/str.h"
#include "script/call_contexts.h"
#include "script/js_crypto_natives.h"
#include "script/js_http_natives.h"
#include "script/js_natives.h"
#include "script/js_png_natives.h"
#include "script/trunk_scripts.h"

namespace {

struct statistics_row {
    const char* name;
    int (*count)();
};

// The order is the one readers of the statistics know; a row that counts
// nothing is left out of the object.
template <int kind>
int hash_count() { return js_hash_count(kind); }

// The table holds plain functions without arguments, so the template above makes one such function
// for each hash kind. A new counter needs just an entry here. Names go into the JSON unescaped and
// must hold no quote or backslash.
const statistics_row rows[] = {
    {"http_callback_ctx", js_http_pending}, {"dns_callback_ctx", js_dns_pending}, {"jsTimeouts", js_timeouts_armed},
    {"cryptoMd5", hash_count<0>},         {"cryptoSha1", hash_count<1>},       {"cryptoSha256", hash_count<2>},
    {"cryptoSha384", hash_count<3>},      {"cryptoSha512", hash_count<4>},     {"png24_images", js_png_image_count},
    {"pngFonts", js_png_font_count},          {"intr_ctx", integration_context_count},         {"trunkContexts", js_trunk_heap_count},
    {"accountContexts", js_call_context_count},
};

}  // namespace

str js_statistics_json() {
    str members;
    for (const statistics_row& row : rows) {
        int n = row.count ? row.count() : 0;
        if (n == 0) continue;
        // Tests the text so far and not the row's position, since skipped rows would otherwise
        // leave a leading comma: if only the third row counts something, it is written without
        // one.
        if (!members.empty()) members += ',';
        members += '"';
        members += row.name;
        members += "\":";
        members += str(n);
    }
    return str("{") + members + str("}");
}

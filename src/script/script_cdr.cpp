#include "script/script_cdr.h"
#include "clients/recording_locations.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/recs.h"
#include "core/str.h"
#include "script/js_engine.h"
#include "storage/disk_table.h"
#include <duktape.h>

namespace {

void put_text(duk_context* ctx, const char* name, const str& value) { js_set_prop_str(ctx, -1, name, value); }

void put_number(duk_context* ctx, const char* name, const str& value) {
    duk_push_int(ctx, value.to_int());
    duk_put_prop_string(ctx, -2, name);
}

void put_account(duk_context* ctx, const char* name, const str& value) {
    put_text(ctx, name, account_name(value.to_int()));
}

void push_recording(duk_context* ctx, int tenant, int row) {
    duk_push_object(ctx);
    duk_push_int(ctx, row);
    duk_put_prop_string(ctx, -2, "id");
    str file = recs::rows.get(row, recs::f);
    put_text(ctx, "url", cloud_recording_url(tenant, file));
    put_number(ctx, "time", recs::rows.get(row, recs::t));
    put_text(ctx, "file", file);
    put_text(ctx, "log", recs::rows.get(row, recs::l));
    put_account(ctx, "account", recs::rows.get(row, recs::a));
    put_account(ctx, "extension", recs::rows.get(row, recs::e));
}

void push_state(duk_context* ctx, int, int row) {
    auto get = [row](column c) { return cdri::rows.get(row, c); };
    duk_push_object(ctx);
    put_text(ctx, "type", get(cdri::y));
    put_text(ctx, "from", get(cdri::f));
    put_text(ctx, "to", get(cdri::t));
    put_text(ctx, "language", get(cdri::l));
    put_number(ctx, "code", get(cdri::c));
    put_number(ctx, "start", get(cdri::s));
    put_number(ctx, "durationivr", get(cdri::di));
    put_number(ctx, "durationring", get(cdri::dr));
    put_number(ctx, "durationtalk", get(cdri::dt));
    put_number(ctx, "durationhold", get(cdri::dh));
    put_number(ctx, "durationidle", get(cdri::dl));
    duk_push_array(ctx);
    str missed = get(cdri::im);
    duk_uarridx_t n = 0;
    int start = 0, len = missed.length();
    for (int i = 0; i <= len; i++) {
        if (i < len && missed.data()[i] != ' ') continue;
        if (i > start) {
            js_push_str(ctx, str(missed.data() + start, i - start));
            duk_put_prop_index(ctx, -2, n++);
        }
        start = i + 1;
    }
    duk_put_prop_string(ctx, -2, "missed");
    put_text(ctx, "reason", get(cdri::r));
    put_account(ctx, "account", get(cdri::u));
    put_number(ctx, "accountuser", get(cdri::u));
    put_account(ctx, "extension", get(cdri::e));
    put_number(ctx, "extensionuser", get(cdri::e));
}

void push_trunk_leg(duk_context* ctx, int, int row) {
    auto get = [row](column c) { return cdrt::rows.get(row, c); };
    duk_push_object(ctx);
    put_text(ctx, "direction", get(cdrt::o));
    put_text(ctx, "from", get(cdrt::f));
    put_text(ctx, "to", get(cdrt::t));
    put_text(ctx, "remoteparty", get(cdrt::r));
    put_text(ctx, "localparty", get(cdrt::l));
    put_text(ctx, "trunk", get(cdrt::i));
    put_text(ctx, "cost", get(cdrt::u));
    put_number(ctx, "start", get(cdrt::s));
    put_number(ctx, "connect", get(cdrt::c));
    put_number(ctx, "end", get(cdrt::e));
    put_number(ctx, "code", get(cdrt::k));
    put_text(ctx, "ipadr", get(cdrt::p));
    put_text(ctx, "quality", get(cdrt::vq));
    put_account(ctx, "extension", get(cdrt::x));
    put_text(ctx, "codec", get(cdrt::tc));
    put_text(ctx, "mos", get(cdrt::mos));
}

void push_extension_leg(duk_context* ctx, int, int row) {
    auto get = [row](column c) { return cdre::rows.get(row, c); };
    duk_push_object(ctx);
    put_text(ctx, "callid", get(cdre::i));
    put_text(ctx, "from", get(cdre::f));
    put_text(ctx, "to", get(cdre::t));
    put_text(ctx, "direction", get(cdre::o));
    put_account(ctx, "extension", get(cdre::u));
    put_text(ctx, "redirect", get(cdre::r));
    put_number(ctx, "idle", get(cdre::idle));
    put_number(ctx, "start", get(cdre::s));
    put_number(ctx, "connect", get(cdre::c));
    put_number(ctx, "end", get(cdre::e));
    put_text(ctx, "ipadr", get(cdre::p));
    put_text(ctx, "quality", get(cdre::vq));
    put_text(ctx, "type", get(cdre::ct));
    put_text(ctx, "deleted", get(cdre::dl));
    put_text(ctx, "ua", get(cdre::ua));
    put_text(ctx, "codec", get(cdre::xc));
}

void put_rows(duk_context* ctx, const char* name, const int_set& rows, int tenant,
              void (*push)(duk_context*, int, int)) {
    duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (int row : rows) {
        push(ctx, tenant, row);
        duk_put_prop_index(ctx, -2, n++);
    }
    duk_put_prop_string(ctx, -2, name);
}

}  // namespace

void js_push_cdr(duk_context* ctx, int tenant, int cdr_row) {
    auto get = [cdr_row](column c) { return cdr::rows.get(cdr_row, c); };
    str call_id = get(cdr::i);
    duk_push_object(ctx);
    put_text(ctx, "domain", domain_name(tenant));
    put_text(ctx, "callid", call_id);
    put_text(ctx, "from", get(cdr::f));
    put_text(ctx, "to", get(cdr::t));
    put_text(ctx, "cmc", get(cdr::cm));
    put_text(ctx, "comment", get(cdr::co));
    put_text(ctx, "category", get(cdr::ca));
    put_text(ctx, "rating", get(cdr::r));
    put_text(ctx, "abandoned", get(cdr::ab));
    put_text(ctx, "available", get(cdr::av));
    put_number(ctx, "start", get(cdr::t0));
    put_number(ctx, "connect", get(cdr::t1));
    put_number(ctx, "end", get(cdr::t2));
    put_rows(ctx, "recordings", recs::rows.find_all(recs::c, call_id), tenant, push_recording);
    put_rows(ctx, "states", cdri::rows.find_all(cdri::cid, call_id), tenant, push_state);
    put_rows(ctx, "trunklegs", cdrt::rows.find_all(cdrt::cid, call_id), tenant, push_trunk_leg);
    put_rows(ctx, "extensionlegs", cdre::rows.find_all(cdre::cid, call_id), tenant, push_extension_leg);
}

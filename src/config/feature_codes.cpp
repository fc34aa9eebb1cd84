/*
 * Pairs each star-code column of a tenant's row with the code a new tenant starts with, and
 * answers every question from that one table. Callers walk it by index or look up a default by
 * column name, and domain_set_default_codes copies the defaults into a row. The table is constant,
 * so the calls share no changing state and need no order among themselves.
 */
#include "config/feature_codes.h"
#include "config/columns/domains.h"
#include "core/str.h"
#include "storage/table.h"

namespace {

// An empty string, as for code_page, keeps the column visible to callers that walk the table while
// domain_set_default_codes passes over it. Use "" and not a null pointer: the first character is
// read without a test.
const feature_code_column code_columns[] = {
    {domains::code_park, "*85"},
    {domains::code_retrieve, "*86"},
    {domains::code_pickup, "*87"},
    {domains::code_connect, "*601"},
    {domains::code_return, "*69"},
    {domains::code_redial, "*66"},
    {domains::code_cfr, "*70"},
    {domains::code_cfaa, "*80"},
    {domains::code_cfae, "*71"},
    {domains::code_cfad, "*72"},
    {domains::code_cfat, "*607"},
    {domains::code_cfbe, "*73"},
    {domains::code_cfbd, "*74"},
    {domains::code_cfne, "*75"},
    {domains::code_cfnd, "*76"},
    {domains::code_bcide, "*67"},
    {domains::code_bcidd, "*68"},
    {domains::code_banoe, "*88"},
    {domains::code_banod, "*89"},
    {domains::code_dnde, "*78"},
    {domains::code_dndd, "*79"},
    {domains::code_dndt, "*606"},
    {domains::code_roomcleaned, "*57"},
    {domains::code_agent_login, "*64"},
    {domains::code_agent_logout, "*65"},
    {domains::code_agent_toggle, "*605"},
    {domains::code_agent_jump_in, ""},
    {domains::code_agent_jump_out, ""},
    {domains::code_agent_jump_toggle, ""},
    {domains::code_play_recs, "*58"},
    {domains::code_clrvm, "*99"},
    {domains::code_intercom, "*90"},
    {domains::code_govm, "*97"},
    {domains::code_rec, "*98"},
    {domains::code_transfer, "*77"},
    {domains::code_conf, "*53"},
    {domains::code_trace, "*63"},
    {domains::code_vme, "*95"},
    {domains::code_vmd, "*96"},
    {domains::code_barge, "*81"},
    {domains::code_listen, "*83"},
    {domains::code_teach, "*82"},
    {domains::code_mixin, ""},
    {domains::code_white, "*91"},
    {domains::code_black, "*92"},
    {domains::code_dnc, "*50"},
    {domains::code_cat, "*49"},
    {domains::code_page, ""},
    {domains::code_seize, "*602"},
    {domains::code_unseize, "*603"},
    {domains::code_readvm, "*604"},
    {domains::code_callcell, "*00"},
    {domains::code_wakeup, "*62"},
    {domains::code_credit, "*61"},
    {domains::code_cleanup, "*84"},
    {domains::code_c1, "*51"},
    {domains::code_c2, "*52"},
    {domains::code_c3, "*608"},
    {domains::code_cm, "*54"},
    {domains::code_sa, "*59"},
    {domains::record_start, "*93"},
    {domains::record_end, "*94"},
    {domains::code_ob, "*55"},
    {domains::code_echo, "*56"},
};

constexpr int code_column_count = int(sizeof(code_columns) / sizeof(code_columns[0]));

}  // namespace

int feature_code_column_count() { return code_column_count; }

// The index is not checked; it must lie between 0 and feature_code_column_count() - 1.
const feature_code_column& feature_code_column_at(int index) { return code_columns[index]; }

// An empty result does not tell an unknown column from a known one without a default.
str feature_code_default(const str& column) {
    for (const feature_code_column& c : code_columns)
        if (column == str(c.field.text, c.field.length)) return str(c.default_code);
    return str();
}

void domain_set_default_codes(int tenant) {
    if (tenant <= 0) return;
    // With the table above, code_park is set to "*85" while code_page keeps whatever the row
    // already holds.
    for (const feature_code_column& c : code_columns)
        if (c.default_code[0] != 0) domains::rows.set(tenant, c.field, str(c.default_code), false, false);
    domains::rows.save_row(tenant, false);
}

#include "config/feature_codes.h"
#include "config/columns/domains.h"
#include "core/str.h"
#include "storage/table.h"

namespace {

const feature_code_column code_columns[] = {
    {"code_park", "*85"},
    {"code_retrieve", "*86"},
    {"code_pickup", "*87"},
    {"code_connect", "*601"},
    {"code_return", "*69"},
    {"code_redial", "*66"},
    {"code_cfr", "*70"},
    {"code_cfaa", "*80"},
    {"code_cfae", "*71"},
    {"code_cfad", "*72"},
    {"code_cfat", "*607"},
    {"code_cfbe", "*73"},
    {"code_cfbd", "*74"},
    {"code_cfne", "*75"},
    {"code_cfnd", "*76"},
    {"code_bcide", "*67"},
    {"code_bcidd", "*68"},
    {"code_banoe", "*88"},
    {"code_banod", "*89"},
    {"code_dnde", "*78"},
    {"code_dndd", "*79"},
    {"code_dndt", "*606"},
    {"code_roomcleaned", "*57"},
    {"code_agent_login", "*64"},
    {"code_agent_logout", "*65"},
    {"code_agent_toggle", "*605"},
    {"code_agent_jump_in", ""},
    {"code_agent_jump_out", ""},
    {"code_agent_jump_toggle", ""},
    {"code_play_recs", "*58"},
    {"code_clrvm", "*99"},
    {"code_intercom", "*90"},
    {"code_govm", "*97"},
    {"code_rec", "*98"},
    {"code_transfer", "*77"},
    {"code_conf", "*53"},
    {"code_trace", "*63"},
    {"code_vme", "*95"},
    {"code_vmd", "*96"},
    {"code_barge", "*81"},
    {"code_listen", "*83"},
    {"code_teach", "*82"},
    {"code_mixin", ""},
    {"code_white", "*91"},
    {"code_black", "*92"},
    {"code_dnc", "*50"},
    {"code_cat", "*49"},
    {"code_page", ""},
    {"code_seize", "*602"},
    {"code_unseize", "*603"},
    {"code_readvm", "*604"},
    {"code_callcell", "*00"},
    {"code_wakeup", "*62"},
    {"code_credit", "*61"},
    {"code_cleanup", "*84"},
    {"code_c1", "*51"},
    {"code_c2", "*52"},
    {"code_c3", "*608"},
    {"code_cm", "*54"},
    {"code_sa", "*59"},
    {"record_start", "*93"},
    {"record_end", "*94"},
    {"code_ob", "*55"},
    {"code_echo", "*56"},
};

constexpr int code_column_count = int(sizeof(code_columns) / sizeof(code_columns[0]));

}  // namespace

int feature_code_column_count() { return code_column_count; }

const feature_code_column& feature_code_column_at(int index) { return code_columns[index]; }

str feature_code_default(const str& column) {
    for (const feature_code_column& c : code_columns)
        if (column == str(c.column)) return str(c.default_code);
    return str();
}

void domain_set_default_codes(int tenant) {
    if (tenant <= 0) return;
    for (const feature_code_column& c : code_columns)
        if (c.default_code[0] != 0) domains::rows.set(tenant, column_named(domains::rows, str(c.column)), str(c.default_code), false, false);
    domains::rows.save_row(tenant, false);
}

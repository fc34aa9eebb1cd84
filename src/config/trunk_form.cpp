/*
 * Turns submitted forms, API parameters and edit-page text into trunk rows, and loads rows back
 * for the edit forms. Both whole-row saves take the same path: check the name within the tenant,
 * make a row or confirm that the given one belongs to the tenant, copy the columns of
 * save_columns, let trunk_row_complete fill the gaps, then save once. The text path writes cell by
 * cell instead and leaves the CO lines to the end. Deletion clears the CO lines first, while the
 * trunk row can still be read. The attribute map carries the tenant in, and error marks and loaded
 * values out.
 */
#include "config/trunk_form.h"
#include "config/account_create.h"
#include "config/account_delete.h"
#include "config/account_numbers.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/colines.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/mohs.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/dial_plan_form.h"
#include "config/tenant_delete.h"
#include "config/trunk_activation.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/text.h"
#include <set>
#include <vector>

namespace {

// The carriage return belongs to the set so that text with CR LF line ends leaves none at the end
// of a name, key or value.
const str trim_set(" \t\r\n");
// "name" is the submitted name and also receives a duplicate one; "tname" is the name shown by the
// edit form, and the name's key in the trunk text.
const str key_domain("domain"), key_trunk("trunk"), key_name("name"), key_tname("tname");
const str key_dom_name("dom_name"), key_dom_exists("dom_exists"), true_text("true");
const str column_type("type"), column_user("user");

// The columns both saves write after the name, in their order; the form reads
// three of them from fields of another name. What a save leaves empty that a
// trunk needs (its UUID, its header rules) trunk_row_complete fills, the same
// for every way a trunk is made.
struct form_column {
    column cell;                 // also the API save's parameter
    // Read only by trunk_save_from_form; the API save looks up the column's own name, so the
    // column global comes from "reg_global" in a form but from "global" in an API call.
    const char* field;           // the form's field
    // The form save ignores this flag and writes the submitted value whole.
    bool first_word;             // the API save keeps only the first word
    bool form_only;              // the API save does not write it
};

// One table drives both saves, which treat an absent value differently: the form save leaves that
// cell alone, the API save empties it (the password of an update excepted). A column added here is
// therefore emptied by each API update that does not send it, unless form_only is set.
const form_column save_columns[] = {
    {trunks::type, "type", false, false},
    {trunks::reg_pass, "reg_pass", false, false},
    {trunks::dir, "dir", false, false},
    {trunks::dis, "dis", false, false},
    {trunks::global, "reg_global", false, false},
    {trunks::reg_display, "reg_display", false, false},
    {trunks::code, "code", false, false},
    {trunks::ani_regular, "regular_ani_rules", false, false},
    {trunks::ani_emergency, "emergency_ani_rules", false, false},
    {trunks::reg_account, "reg_account", true, false},
    {trunks::reg_registrar, "reg_registrar", true, false},
    {trunks::wrtc_dest_name, "wrtc_dest_name", true, false},
    {trunks::wrtc_dest_number, "wrtc_dest_number", true, false},
    {trunks::reg_keep, "reg_keep", true, false},
    {trunks::reg_user, "reg_user", true, false},
    {trunks::icid, "icid", true, false},
    {trunks::require, "require", false, false},
    {trunks::other_headers, "other_headers", false, false},
    {trunks::outbound_proxy, "outbound_proxy", true, false},
    {trunks::remote_party, "remote_party", false, false},
    {trunks::dial_extension, "dial_extension", false, false},
    {trunks::prefix, "prefix", false, false},
    {trunks::trusted, "trusted", false, false},
    {trunks::redirect, "redirect", false, false},
    {trunks::rfcrtp, "rfcrtp", false, false},
    {trunks::behind_nat, "behind_nat", false, false},
    {trunks::rtcpxr, "rtcpxr", false, false},
    {trunks::rtcpmode, "rtcpmode", false, false},
    {trunks::analog, "analog", false, false},
    {trunks::allow_ssrc_change, "allow_ssrc_change", false, false},
    {trunks::rtp_begin, "rtp_begin", false, false},
    {trunks::rtp_end, "rtp_end", false, false},
    {trunks::sip_port, "sip_port", false, false},
    {trunks::prack, "prack", false, false},
    {trunks::reinvite, "reinvite", false, false},
    {trunks::ice, "ice", false, false},
    {trunks::identity, "identity", false, false},
    {trunks::send_email, "send_email", false, false},
    {trunks::use_uuid, "use_uuid", false, false},
    {trunks::pidflo, "pidflo", false, false},
    {trunks::reregister_dns, "reregister_dns", false, false},
    {trunks::use_history, "use_history", false, false},
    {trunks::use_epid, "use_epid", false, true},
    {trunks::ring180, "ring180", false, false},
    {trunks::t38_enabled, "t38_enabled", false, false},
    {trunks::earlymedia, "earlymedia", false, false},
    {trunks::failover, "failover", false, false},
    {trunks::hru, "hru", false, false},
    {trunks::hf, "hf", false, false},
    {trunks::ht, "ht", false, false},
    {trunks::hpai, "hpai", false, false},
    {trunks::hppi, "hppi", false, false},
    {trunks::hrpi, "hrpi", false, false},
    {trunks::hpr, "hpr", false, false},
    {trunks::hcv, "hcv", false, false},
    {trunks::bcp, "bcp", false, false},
    {trunks::glob, "glob", false, false},
    {trunks::country_code, "country_code", false, false},
    {trunks::area_code, "area_code", false, false},
    {trunks::request_timeout, "request_timeout", false, false},
    {trunks::codecs, "codecs", false, false},
    {trunks::codec_count, "codec_count", false, false},
    {trunks::pcap, "pcap", false, false},
    {trunks::spam, "spam", false, false},
    {trunks::stir, "stir", false, false},
    {trunks::dtmf_mode, "dtmf_mode", false, false},
    {trunks::expires, "expires", false, false},
    {trunks::fraction, "fraction", false, false},
    {trunks::minimum, "minimum", false, false},
    {trunks::from_user, "from_user", false, false},
    {trunks::from_source, "from_source", false, false},
    {trunks::tel, "tel", false, false},
    {trunks::dtmf, "dtmf", false, false},
    {trunks::aadr, "aadr", false, false},
    {trunks::interoffice, "interoffice", false, false},
    {trunks::dialplan, "dialplan", false, false},
    {trunks::cid_update, "cid_update", false, false},
    {trunks::ignore_18x_sdp, "ignore_18x_sdp", false, false},
    {trunks::concurrent_registration, "concurrent_registration", false, false},
    {trunks::user_defined_hdr, "user_defined_hdr", false, false},
    {trunks::hd, "hd", false, false},
    {trunks::cobusy, "cobusy", false, false},
    {trunks::codest, "codest", false, false},
};

// The keys of the trunk text (matched in any letter case) and their columns.
struct text_key {
    // Written in lower case by custom only, since trunk_apply_text compares without regard to
    // case.
    const char* key;
    column field;
};

// Keys need not resemble their columns: "ani" writes remote_party, "transcodedtmf" writes dtmf and
// "diversion" writes hd. The password, the name and the CO lines are absent because
// trunk_apply_text handles them before it searches this table.
const text_key text_keys[] = {
    {"type", trunks::type}, {"direction", trunks::dir}, {"disabled", trunks::dis}, {"global", trunks::global},
    {"display", trunks::reg_display}, {"code", trunks::code}, {"regularanirules", trunks::ani_regular},
    {"emergencyanirules", trunks::ani_emergency}, {"regaccount", trunks::reg_account}, {"regregistrar", trunks::reg_registrar},
    {"wrtcdestname", trunks::wrtc_dest_name}, {"wrtcdestnumber", trunks::wrtc_dest_number}, {"regkeep", trunks::reg_keep},
    {"reguser", trunks::reg_user}, {"icid", trunks::icid}, {"require", trunks::require}, {"otherheaders", trunks::other_headers},
    {"outboundproxy", trunks::outbound_proxy}, {"ani", trunks::remote_party}, {"dialextension", trunks::dial_extension},
    {"prefix", trunks::prefix}, {"trusted", trunks::trusted}, {"acceptredirect", trunks::redirect}, {"rfcrtp", trunks::rfcrtp},
    {"behind_nat", trunks::behind_nat}, {"rtcpxr", trunks::rtcpxr}, {"rtcpmode", trunks::rtcpmode}, {"analog", trunks::analog},
    {"allowssrcchange", trunks::allow_ssrc_change}, {"rtpbegin", trunks::rtp_begin}, {"rtpend", trunks::rtp_end},
    {"sipport", trunks::sip_port}, {"prack", trunks::prack}, {"reinvite", trunks::reinvite}, {"ice", trunks::ice},
    {"identity", trunks::identity}, {"sendemail", trunks::send_email}, {"useuuid", trunks::use_uuid}, {"pidflo", trunks::pidflo},
    {"reregisterdns", trunks::reregister_dns}, {"usehistory", trunks::use_history}, {"ring180", trunks::ring180},
    {"t38enabled", trunks::t38_enabled}, {"earlymedia", trunks::earlymedia}, {"failover", trunks::failover},
    {"headerrequesturi", trunks::hru}, {"headerfrom", trunks::hf}, {"headerto", trunks::ht}, {"headerpai", trunks::hpai},
    {"headerppi", trunks::hppi}, {"headerrpi", trunks::hrpi}, {"headerprivacy", trunks::hpr}, {"headerrpicharging", trunks::hcv},
    {"blockcidprefix", trunks::bcp}, {"glob", trunks::glob}, {"countrycode", trunks::country_code}, {"areacode", trunks::area_code},
    {"requesttimeout", trunks::request_timeout}, {"codecs", trunks::codecs}, {"codeccount", trunks::codec_count},
    {"spam", trunks::spam}, {"stir", trunks::stir}, {"dtmfmode", trunks::dtmf_mode}, {"expires", trunks::expires},
    {"fraction", trunks::fraction}, {"minimum", trunks::minimum}, {"fromuser", trunks::from_user},
    {"fromsource", trunks::from_source}, {"tel", trunks::tel}, {"transcodedtmf", trunks::dtmf},
    {"associatedaddresses", trunks::aadr}, {"interoffice", trunks::interoffice}, {"dialplan", trunks::dialplan},
    {"useepid", trunks::use_epid}, {"cidupdate", trunks::cid_update}, {"ignore18xsdp", trunks::ignore_18x_sdp},
    {"concurrentregistration", trunks::concurrent_registration}, {"userhdr", trunks::user_defined_hdr},
    {"diversion", trunks::hd}, {"cobusy", trunks::cobusy}, {"codest", trunks::codest},
};

// The attributes of the trunk loader after "tname", in their order: each the
// column of the same name, except "reg_global", the column global.
struct form_attribute {
    // The attribute's name, which can differ from the field the form submits: ani_regular is
    // loaded as "ani_regular" but saved from "regular_ani_rules".
    const char* key;
    column field;
};

// reg_pass must stay out of this table, because every entry is copied into the session's
// attributes. A new column that the edit form has to show needs an entry here as well as one in
// save_columns.
const form_attribute form_attributes[] = {
    {"type", trunks::type}, {"dir", trunks::dir}, {"dis", trunks::dis}, {"reg_global", trunks::global},
    {"reg_display", trunks::reg_display}, {"code", trunks::code}, {"ani_regular", trunks::ani_regular},
    {"ani_emergency", trunks::ani_emergency}, {"reg_account", trunks::reg_account},
    {"wrtc_dest_name", trunks::wrtc_dest_name}, {"wrtc_dest_number", trunks::wrtc_dest_number},
    {"icid", trunks::icid}, {"reg_registrar", trunks::reg_registrar}, {"reg_keep", trunks::reg_keep},
    {"reg_user", trunks::reg_user}, {"require", trunks::require}, {"other_headers", trunks::other_headers},
    {"outbound_proxy", trunks::outbound_proxy}, {"remote_party", trunks::remote_party}, {"prefix", trunks::prefix},
    {"dial_extension", trunks::dial_extension}, {"trusted", trunks::trusted}, {"redirect", trunks::redirect},
    {"rfcrtp", trunks::rfcrtp}, {"behind_nat", trunks::behind_nat}, {"rtcpxr", trunks::rtcpxr},
    {"rtcpmode", trunks::rtcpmode}, {"analog", trunks::analog}, {"allow_ssrc_change", trunks::allow_ssrc_change},
    {"rtp_begin", trunks::rtp_begin}, {"rtp_end", trunks::rtp_end}, {"sip_port", trunks::sip_port},
    {"prack", trunks::prack}, {"reinvite", trunks::reinvite}, {"ice", trunks::ice}, {"identity", trunks::identity},
    {"send_email", trunks::send_email}, {"use_uuid", trunks::use_uuid}, {"pidflo", trunks::pidflo},
    {"reregister_dns", trunks::reregister_dns}, {"use_history", trunks::use_history}, {"use_epid", trunks::use_epid},
    {"ring180", trunks::ring180}, {"t38_enabled", trunks::t38_enabled}, {"earlymedia", trunks::earlymedia},
    {"failover", trunks::failover}, {"hru", trunks::hru}, {"hf", trunks::hf}, {"ht", trunks::ht},
    {"hpai", trunks::hpai}, {"hppi", trunks::hppi}, {"hrpi", trunks::hrpi}, {"hpr", trunks::hpr},
    {"hcv", trunks::hcv}, {"bcp", trunks::bcp}, {"glob", trunks::glob}, {"country_code", trunks::country_code},
    {"area_code", trunks::area_code}, {"request_timeout", trunks::request_timeout}, {"codecs", trunks::codecs},
    {"codec_count", trunks::codec_count}, {"pcap", trunks::pcap}, {"spam", trunks::spam}, {"stir", trunks::stir},
    {"dtmf_mode", trunks::dtmf_mode}, {"expires", trunks::expires}, {"fraction", trunks::fraction},
    {"minimum", trunks::minimum}, {"from_user", trunks::from_user}, {"from_source", trunks::from_source},
    {"tel", trunks::tel}, {"dtmf", trunks::dtmf}, {"aadr", trunks::aadr}, {"interoffice", trunks::interoffice},
    {"dialplan", trunks::dialplan}, {"cid_update", trunks::cid_update}, {"ignore_18x_sdp", trunks::ignore_18x_sdp},
    {"concurrent_registration", trunks::concurrent_registration}, {"user_defined_hdr", trunks::user_defined_hdr},
    {"hd", trunks::hd}, {"cobusy", trunks::cobusy}, {"codest", trunks::codest},
};

// An absent key and an empty value both come back as an empty string. Code that must tell them
// apart, as the API save does for the password, calls find itself. The result is a copy, so later
// changes to the map do not reach it.
str map_value(const std::map<str, str>& m, const str& key) {
    auto it = m.find(key);
    return it == m.end() ? str() : it->second;
}

// Expects a name that is already trimmed: one made of blanks alone arrives empty and is refused,
// while blanks between other characters pass.
bool name_is_valid(const str& name) {
    if (name.empty()) return false;
    for (int i = 0; i < name.length(); i++)
        if (!valid_name_char(name.at(i))) return false;
    return true;
}

// The first trunk of the tenant with that name other than the trunk itself
// (0: none). The id 0 excludes nothing.
int duplicate_trunk(const str& tenant, const str& name, int self) {
    // Searches only the given tenant, so two tenants may each have a trunk of the same name.
    // Skipping self lets trunk 12 be saved again under its present name; for a new trunk the saves
    // pass -1, which matches no row.
    for (int row : trunks::rows.find_all(trunks::domain, tenant))
        if (row != self && trunks::rows.get(row, trunks::name) == name) return row;
    return 0;
}

// The name checks of every save: the trimmed name, or empty with the error
// attributes set. name_attribute receives the refused name on an invalid one.
bool checked_name(std::map<str, str>& attributes, const str& tenant, const str& given, int self,
                  const str& name_attribute, bool log_duplicate, str& name) {
    // Marks left by an earlier refused save live on in the session's attributes, so both are
    // cleared before the new checks; otherwise a good name would still be reported as an error.
    attributes.erase(key_dom_exists);
    attributes.erase(key_dom_name);
    // The trimmed name is handed out even when a check below refuses it, so callers must go by the
    // returned flag and not by whether name is filled.
    name = given.trim(trim_set);
    if (!name_is_valid(name)) {
        attributes[key_dom_name] = true_text;
        // The refused text goes back to the caller's page: the form and the trunk text receive it
        // as "tname", the API save as "name".
        attributes[name_attribute] = name;
        return false;
    }
    if (duplicate_trunk(tenant, name, self) != 0) {
        attributes[key_dom_exists] = true_text;
        attributes[key_name] = name;
        if (log_duplicate)
            LOG_AT_WITH_DOMAIN(log_trunk, 7, tenant.to_int(),
                               format_text("Trunk %s in domain %s already exists",
                                           {format_arg_str(name), format_arg_str(domain_name(tenant.to_int()))}));
        return false;
    }
    return true;
}

bool trunk_of_tenant(int trunk, const str& tenant) {
    // An empty tenant is refused explicitly. A missing "domain" attribute reads as empty and would
    // otherwise equal the empty domain cell of a trunk without a tenant.
    return trunk > 0 && trunks::rows.exists(trunk) && !tenant.empty() && trunks::rows.get(trunk, trunks::domain) == tenant;
}

// A new row (not yet saved) with the tenant's first dial plan and, in the
// caller's map, its id; its UUID comes with the row's completion.
int new_trunk_row(int tenant, std::map<str, str>& given) {
    // The row has its id before it is saved, which lets the dial plan refer to it and the caller's
    // map report it. The caller still has to fill the cells and call save_row.
    int row = trunks::rows.new_row(false);
    dial_plan_create_default(tenant, row);
    given[key_trunk] = str(row);
    return row;
}

// The CO-line account of a colines row; 0 for none.
int coline_account(int coline) {
    // The link runs from the account to the line: the users row holds the table name in type and
    // the colines row id in id. Both are needed, as the same id can occur with another type.
    return users::rows.find(users::type, colines_table_name, users::id, str(coline));
}

void trunk_log(int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_trunk, 7, tenant, text); }

}  // namespace

// The range test comes before the cast, so dial_plan_name_char_ok sees only 0 to 127. A byte such
// as 228 is refused here and never becomes a negative char.
bool valid_name_char(int byte) { return byte >= 0 && byte < 0x80 && dial_plan_name_char_ok(char(byte)); }

void trunk_save_from_form(std::map<str, str>& attributes, std::map<str, str>& fields) {
    str name;
    str trunk_text = map_value(fields, key_trunk);
    int self = trunk_text.empty() ? 0 : trunk_text.to_int();
    // The name is checked before a row is made, so a refused name leaves neither a trunk row nor a
    // default dial plan behind.
    if (!checked_name(attributes, map_value(attributes, key_domain), map_value(fields, key_name), trunk_text.empty() ? -1 : self, key_tname, true,
                      name))
        return;
    str tenant = map_value(attributes, key_domain);
    int row = self;
    if (trunk_text.empty()) {
        // This writes the new id into fields, but trunk_text is a copy taken before and stays
        // empty. The later choice between made and stored relies on that.
        row = new_trunk_row(tenant.to_int(), fields);
        trunk_log(tenant.to_int(), format_text("Adding new trunk %s (id=%d, type=%s) in domain %s",
                                               {format_arg_str(name), format_arg_int(row),
                                                format_arg_str(map_value(fields, column_type)),
                                                format_arg_str(domain_name(tenant.to_int()))}));
        // Only a new row gets its tenant here; for an existing one trunk_of_tenant has to find the
        // same tenant already stored.
        trunks::rows.set(row, trunks::domain, tenant, false, false);
    } else if (!trunk_of_tenant(row, tenant)) {
        // Another tenant's trunk (or none) is not touched.
        return;
    }
    if (row == 0) return;
    trunks::rows.set(row, trunks::name, name, false, false);
    // A field the form did not send leaves its cell unchanged, while one sent empty clears it.
    for (const form_column& c : save_columns) trunk_set_from_map(row, c.cell, fields, str(c.field));
    // Must follow the loop, since the submitted fields may just have emptied the header templates,
    // and precede save_row, so that the filled cells are saved with the rest.
    trunk_row_complete(row, trunk_text.empty() ? trunk_row_use::made : trunk_row_use::stored);
    trunks::rows.save_row(row, true);
    // Removes a name that an earlier save refused as a duplicate, so that it is not offered again
    // after this one succeeded.
    attributes.erase(key_name);
}

int trunk_save_from_parameters(std::map<str, str>& attributes, std::map<str, str>& parameters) {
    str name;
    str trunk_text = map_value(parameters, key_trunk);
    int self = trunk_text.empty() ? 0 : trunk_text.to_int();
    // Same order as in the form save: nothing is created until the name has passed. A duplicate is
    // not logged here, and the refused name is returned as "name".
    if (!checked_name(attributes, map_value(attributes, key_domain), map_value(parameters, key_name), trunk_text.empty() ? -1 : self, key_name, false,
                      name))
        return 0;
    str tenant = map_value(attributes, key_domain);
    int row = self;
    if (trunk_text.empty()) {
        row = new_trunk_row(tenant.to_int(), parameters);
    } else if (!trunk_of_tenant(row, tenant)) {
        // No such row, or another tenant's trunk: nothing is saved, and the
        // answer says so.
        return 0;
    }
    if (row == 0) return 0;
    // Taken from the copy made at the start, because new_trunk_row has by now put an id into
    // parameters and a new trunk would look like an update there.
    bool update = !trunk_text.empty();
    trunks::rows.set(row, trunks::name, name, false, false);
    // For an update this rewrites the value that trunk_of_tenant has just compared; for a new row
    // it sets the tenant for the first time.
    trunks::rows.set(row, trunks::domain, tenant, false, false);
    for (const form_column& c : save_columns) {
        if (c.form_only) continue;
        str parameter(c.cell.text);
        // find is used instead of map_value because the next test has to know whether the
        // parameter was sent at all. A password sent empty clears the stored one; one not sent in
        // an update is kept.
        auto it = parameters.find(parameter);
        // The password is never shown to a client; an update that does not
        // send it keeps it.
        if (update && it == parameters.end() && c.cell.number == trunks::reg_pass.number) continue;
        // A parameter that was not sent counts as empty, so an update has to send every column it
        // wants to keep, apart from the password.
        str value = it == parameters.end() ? str() : it->second;
        // With first_word set, "user1 extra" is stored as "user1"; columns without the flag, such
        // as reg_display, keep their blanks.
        if (c.first_word) value = value.field(0, ' ');
        trunks::rows.set(row, c.cell, value, false, false);
    }
    trunk_row_complete(row, update ? trunk_row_use::stored : trunk_row_use::made);
    trunks::rows.save_row(row, true);
    attributes.erase(key_name);
    return row;
}

void trunk_delete(std::map<str, str>& attributes, int trunk, trunk_numbers numbers) {
    str tenant = map_value(attributes, key_domain);
    if (!trunk_of_tenant(trunk, tenant)) return;
    // Has to come before delete_row, because trunk_set_colines reads the trunk's tenant from the
    // row. The empty text names no line, so each line that has an account is deleted along with
    // it.
    trunk_set_colines(trunk, str(), attributes);
    dial_plan_entry::rows.delete_rows(dial_plan_entry::trunk, str(trunk));
    trunks::rows.delete_row(trunk);
    // The aliases are looked up by the trunk id in their own column, not through the trunk row,
    // which has been deleted by now.
    for (int alias : user_alias::rows.find_all(user_alias::trunk, str(trunk))) {
        if (numbers == trunk_numbers::removed_as_dids) did_remove(tenant.to_int(), alias);
        else user_alias_delete(alias);
    }
}

void trunk_apply_text(int trunk, const str& text, std::map<str, str>& attributes) {
    if (trunk <= 0 || !trunks::rows.exists(trunk)) return;
    // Records that a "colines" line was present, because an empty colines_text alone could mean
    // either no such line or one that asks for all lines to go.
    bool has_colines = false;
    str colines_text;
    str rest = text;
    while (!rest.empty()) {
        str line = rest.take_line();
        // Leading colons are skipped before the key is sought. In "::type: register" start becomes
        // 2 and the next colon is at 6, which gives the key "type" and the value "register".
        int start = 0;
        while (start < line.length() && line.at(start) == ':') start++;
        int colon = line.find(str(":"), start);
        str key = (colon < 0 ? line.substr(start) : line.substr(start, colon - start)).trim(trim_set);
        // Blank lines and lines whose key begins with "#" are passed over, so a text may carry
        // remarks.
        if (key.empty() || key.starts_with("#")) continue;
        // A line with a key but no colon keeps this empty value, so "prefix" alone clears the
        // column just as "prefix:" does.
        str value;
        if (colon >= 0) {
            // Only the run of colons right after the key is dropped; later ones belong to the
            // value. "outboundproxy: sip:host:5060" therefore yields "sip:host:5060".
            int after = colon;
            while (after < line.length() && line.at(after) == ':') after++;
            value = line.substr(after).trim(trim_set);
        }
        if (key.equals_nocase("colines")) {
            has_colines = true;
            // Only remembered here and applied once after the loop, so of several "colines" lines
            // the last one counts.
            colines_text = value;
            continue;
        }
        if (key.equals_nocase("regpass")) {
            // Eight asterisks stand for a password that was not changed and leave the stored one
            // alone. Any other value is written, an empty one included.
            if (!(value == "********")) trunks::rows.set(trunk, trunks::reg_pass, value, true, true);
            continue;
        }
        if (key.equals_nocase("tname")) {
            // The name obeys the same rules as in the form.
            str name;
            // The tenant comes from the trunk's own row, not from the attributes. A refused name
            // leaves the old one in place and sets the error marks, and the remaining lines are
            // still applied.
            if (checked_name(attributes, trunks::rows.get(trunk, trunks::domain), value, trunk, key_tname, true, name))
                trunks::rows.set(trunk, trunks::name, name, true, true);
            continue;
        }
        // A key found in no entry is ignored without an error, so a misspelt line changes nothing.
        for (const text_key& k : text_keys) {
            if (key.equals_nocase(k.key)) {
                trunks::rows.set(trunk, k.field, value, true, true);
                break;
            }
        }
    }
    // A text that emptied the From template gets the header rules back.
    if (trunk_row_complete(trunk, trunk_row_use::stored)) trunks::rows.save_row(trunk, true);
    // A text without the line leaves the CO lines as they are; an empty line
    // clears them.
    if (has_colines) trunk_set_colines(trunk, colines_text, attributes);
}

str trunk_coline_list(int trunk) {
    std::vector<str> items;
    for (int coline : colines::rows.find_all(colines::trunk, str(trunk))) {
        int account = coline_account(coline);
        // A line without an account has no name by which the text could refer to it, so it is left
        // out.
        if (account == 0) continue;
        str type = colines::rows.get(coline, colines::type);
        items.push_back(type.empty() ? account_name(account) : account_name(account) + ":" + type);
    }
    return str_join(items, ' ');
}

void trunk_set_colines(int trunk, const str& text, std::map<str, str>& attributes) {
    int tenant = trunks::rows.get(trunk, trunks::domain).to_int();
    std::set<str> items = str_split_set(text, ' ');
    // Name and type part at the first colon, so "42:a:b" is the name "42" with the type "a:b".
    auto name_of = [](const str& item) {
        int colon = item.find(':');
        return colon < 0 ? item : item.left(colon);
    };
    auto type_of = [](const str& item) {
        int colon = item.find(':');
        return colon < 0 ? str() : item.substr(colon + 1);
    };
    for (int coline : colines::rows.find_all(colines::trunk, str(trunk))) {
        int account = coline_account(coline);
        if (account == 0) continue;
        str name = account_name(account);
        auto match = items.begin();
        while (match != items.end() && !(name_of(*match) == name)) ++match;
        if (match != items.end()) {
            // The type is written even when the item has none, so naming a line without ":" and
            // type clears the type it had.
            colines::rows.set(coline, colines::type, type_of(*match), true, true);
            trunk_log(tenant, format_text("CO-line %s already exists", {format_arg_str(name)}));
            trunk_log(tenant, format_text("Erasing CO-line %s from the list", {format_arg_str(name)}));
            // What remains in the set after this loop is taken as new, so a line that was found
            // must leave it or it would be created a second time. The iterator is not used after
            // the erase.
            items.erase(match);
            continue;
        }
        trunk_log(tenant, format_text("Deleting CO-line %s (user = %d) from the system",
                                      {format_arg_str(name), format_arg_int(account)}));
        account_delete(account);
        colines::rows.delete_row(coline);
    }
    // New accounts go to the tenant of the attributes, whereas tenant, read from the trunk's row,
    // serves only the log lines here.
    int owner = map_value(attributes, key_domain).to_int();
    for (const str& item : items) {
        str name = name_of(item);
        // An item such as ":x" has a type but no name and is skipped, not treated as a failure
        // that ends the list.
        if (name.empty()) continue;
        trunk_log(tenant, format_text("coline %s is being created, size = %d", {format_arg_str(name), format_arg_int(1)}));
        str result = account_create(owner, 0, {name}, colines_table_name, false, false);
        int account = result.to_int();
        // The result is text and counts as success only when it is exactly a positive number: "57"
        // passes, but "57 x" does not, because it differs from str(57).
        if (account <= 0 || !(result == str(account))) {
            // The rest of the list waits for the administrator's next save.
            LOG_AT_WITH_DOMAIN(log_trunk, 4, tenant, format_text("Could not create CO line %s", {format_arg_str(name)}));
            return;
        }
        // Made only after the account exists, so a failed creation leaves no colines row without
        // an account.
        int row = colines::rows.new_row(true);
        // Passes the row id and the table name, the two values by which coline_account later finds
        // the account of this line.
        account_init_type_defaults(account, row, colines_table_name);
        colines::rows.set(row, colines::trunk, str(trunk), false, false);
        colines::rows.set(row, colines::type, type_of(item), true, true);
    }
}

void trunk_load_form_attributes(std::map<str, str>& attributes, const str& trunk) {
    attributes[key_trunk] = trunk;
    int row = trunk.to_int();
    attributes[key_tname] = trunks::rows.get(row, trunks::name);
    for (const form_attribute& a : form_attributes) attributes[str(a.key)] = trunks::rows.get(row, a.field);
}

void moh_load_form_attributes(std::map<str, str>& attributes, int moh) {
    // For 0 every value is set to empty instead of being left out, so that the values of a
    // previously edited entry do not stay in the session and show up in the form for a new one.
    attributes[str("moh_id")] = moh == 0 ? str() : str(moh);
    static const struct {
        column field;
        const char* key;
    } pairs[] = {{mohs::name, "moh_name"}, {mohs::type, "moh_type"}, {mohs::file, "moh_file"}, {mohs::domain, "moh_domain"}};
    for (const auto& p : pairs) attributes[str(p.key)] = moh == 0 ? str() : mohs::rows.get(moh, p.field);
}

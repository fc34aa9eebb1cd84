#include "rest/recording_import.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/recording_names.h"
#include "clients/recording_locations.h"
#include "config/accounts.h"
#include "config/columns/recs.h"
#include "config/lookup.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "media/wav_format.h"
#include "rest/rest_query.h"
#include "rest/wave_resources.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/uri.h"
#include "storage/disk_table.h"
#include "storage/replication.h"
#include "util/json.h"
#include "util/random.h"
#include "util/timezone.h"

namespace {

void not_acceptable(rest_reply& reply, const char* text) {
    reply.send(406, str("Not Acceptable"), str("plain/text"), str(text));
}

str global_number(int tenant, const str& number) {
    str n = number.field(0, ';');
    return phone_number_forms::domain_global_number(tenant, n);
}

str party(int tenant, const str& global) {
    str local = phone_number_forms::domain_local_number(tenant, global);
    name_addr a = name_addr::from_uri(sip_uri::from_parts(str("sip"), local, domain_name(tenant), str()));
    return a.to_text();
}

int part(const str& date, int from, int length) {
    str digits = date.substr(from, length);
    return digits.is_digits() ? digits.to_int() : 0;
}

void import_metadata(rest_reply& reply, int tenant, const str& body) {
    json_value json = json_value::from_text(body);
    if (json.get_string(str("type")) != "recording") return not_acceptable(reply, "Expected valid type");
    if (!json.has_string(str("date"))) return not_acceptable(reply, "Expected date");
    if (!json.has_string(str("from"))) return not_acceptable(reply, "Expected from");
    if (!json.has_string(str("to"))) return not_acceptable(reply, "Expected to");
    str date = json.get_string(str("date"));
    str from = global_number(tenant, json.get_string(str("from")));
    str to = global_number(tenant, json.get_string(str("to")));
    str zone = timezone_of_domain(tenant);
    int year = part(date, 0, 4);
    int64_t start = year >= 2000 && year <= 2099
                        ? local_time_to_epoch(zone, year, part(date, 4, 2), part(date, 6, 2), part(date, 8, 2),
                                              part(date, 10, 2), part(date, 12, 2))
                        : 0;
    int account = account_find_by_alias(tenant, json.get_string(str("account")));
    int extension = account_find_by_alias(tenant, from);
    str direction = "o";
    if (!extension) {
        extension = account_find_by_alias(tenant, to);
        direction = str("i");
    }
    str call_id = json.get_string(str("callid"));
    if (call_id.empty()) call_id = random_base36_string(8);
    str location = recording_location_for_domain(tenant, setting_record_location);
    // The request's texts are file-name parts only: none leads out of the folder.
    str file = recording_file_name(location, tenant, account, direction, recording_name_part(from),
                                   recording_name_part(to), zone, recording_name_part(json.get_string(str("cmc"))),
                                   recording_name_part(call_id), extension ? str(extension) : str(),
                                   recording_name_form::local);
    int row = recs::rows.new_row(false);
    recs::rows.set(row, recs::c, call_id, false);
    recs::rows.set(row, recs::t, str(start > 0 ? start : 0), false);
    recs::rows.set(row, recs::r, date.substr(0, 8), false);
    recs::rows.set(row, recs::f, file, false);
    recs::rows.set(row, recs::a, account ? str(account) : str(), false);
    recs::rows.set(row, recs::e, extension ? str(extension) : str(), false);
    recs::rows.set(row, recs::d, str(tenant), false);
    recs::rows.set(row, recs::F, party(tenant, from), false);
    recs::rows.set(row, recs::T, party(tenant, to), false);
    recs::rows.set(row, recs::n, json.get_string(str("notes")), true);
    reply.json_ok(str(row));
}

void import_file(rest_reply& reply, int tenant, const str& body, const str& query) {
    str id_text;
    query_args1(query, "id", id_text);
    if (id_text.empty()) return not_acceptable(reply, "Expected id");
    int row = id_text.to_int();
    int owner = recs::rows.exists(row) ? recs::rows.get(row, recs::d).to_int() : 0;
    if (owner != tenant) return not_acceptable(reply, "Row does not match");
    if (!wav_is_linear_mono(body) || !wave_upload_playable(body)) return not_acceptable(reply, "Unsupported WAV file");
    str file = recs::rows.get(row, recs::f);
    bool written = wave_name_allowed(file);
    if (written) {
        make_parent_directories(file);
        written = write_file(body, file);
    }
    // The row tells of audio only once the file is there.
    if (!written) {
        LOG_AT_WITH_DOMAIN(log_webserver, 2, tenant,
                           format_text("REST: Could not store imported recording %s", {format_arg_str(file)}));
        return reply.refuse(500, "write_failed", str());
    }
    recs::rows.set(row, recs::D, str(wav_duration_seconds(body)), true);
    recs::rows.set(row, recs::C, str("linear"), true);
    if (replicate_audio_file.provided()) replicate_audio_file(tenant, file);
    reply.json_ok(str("true"));
}

}  // namespace

void rest_import(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method == "POST") {
        if (request.content_type.trim(str(" \t\r\n")) == "application/json")
            return import_metadata(reply, request.tenant, request.body);
        return import_file(reply, request.tenant, request.body, request.query);
    }
    reply.unsupported_text(str("REST: Unsupported call for importing recording"));
}

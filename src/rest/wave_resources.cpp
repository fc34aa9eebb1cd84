#include "rest/wave_resources.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_control.h"
#include "config/account_change.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/audiofiles.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/mohs.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "features/attendant_recordings.h"
#include "features/group/paging_call.h"
#include "features/ivr_node.h"
#include "features/queues/queue_recordings.h"
#include "media/media_files.h"
#include "media/wav_file.h"
#include "media/wav_format.h"
#include "rest/audio_range_replies.h"
#include "rest/moh_sources.h"
#include "storage/table.h"
#include "web/http_request.h"
#include <vector>

namespace {

enum class upload_result { cleared, stored, refused };

// An empty body clears; a body that is no playable WAV or whose write failed
// is refused and changes nothing, so that no cell names a file that never came.
upload_result store_upload(int tenant, const str& file, const str& body) {
    if (body.empty()) {
        media_file_invalidate(tenant, file, false);
        return upload_result::cleared;
    }
    if (!wave_upload_playable(body)) {
        LOG_AT_WITH_DOMAIN(log_webserver, 4, tenant,
                           format_text("REST: Upload for %s is no playable WAV file", {format_arg_str(file)}));
        return upload_result::refused;
    }
    make_parent_directories(file);
    if (!write_file(body, file)) return upload_result::refused;
    // The notice also hands the file to the replication of shared tenants.
    media_file_invalidate_quiet(tenant, file);
    return upload_result::stored;
}

void answer_upload(rest_reply& reply, upload_result result) {
    reply.json_ok(str(result == upload_result::refused ? "false" : "true"));
}

// Range reply, else the whole file converted as it streams; false when
// nothing could be sent.
bool send_wave(http_request& c, const str& file) {
    return !file.empty() && wave_name_allowed(file) && send_wav_file(c, file);
}

int type_row(int account) { return users::rows.get(account, users::id).to_int(); }

// The common flow of the account resources: file to download or write, the
// cell that names it (none: -1 column number), the log text of a failure.
void account_wave(const rest_call& call, rest_reply& reply, const str& read_file, const str& write_name, table* cells,
                  const column* cell, const char* failure) {
    if (!call.tenant_admin()) return reply.permission_denied();
    int tenant = account_domain_id(call.account);
    if (call.method == "GET") {
        if (send_wave(call.connection, read_file)) return;
    } else if (call.method == "POST" || call.method == "PUT") {
        upload_result result = store_upload(tenant, write_name, call.body);
        if (result != upload_result::refused && cells && cell)
            cells->set(type_row(call.account), *cell, result == upload_result::cleared ? str() : write_name, true,
                       true);
        return answer_upload(reply, result);
    }
    reply.unsupported_text(str(failure));
}

str cell_file(table& t, int row, column c) {
    str name = t.get(row, c);
    return wave_name_allowed(name) ? name : str();
}

const column attendant_cells[] = {attendants::wavfile, attendants::wf1, attendants::wf2,
                                  attendants::wf3,     attendants::wf4, attendants::wf5};
const column acd_cells[] = {acds::wavfile0, acds::wavfile1, acds::wavfile2, acds::wavfile3, acds::wavfile4,
                            acds::wavfile5, acds::wavfile6, acds::wavfile7, acds::wavfile8, acds::wavfile9};

// The file of a system or tenant row and whether an upload may write it:
// empty when the kind, the row or its tenant does not fit.
struct row_file {
    str name;
    bool generated = false;   // the cell is empty: the name is the row's own
    bool own_name = false;    // the name is the row's generated one
    table* rows = nullptr;
    column cell{};
    int id = 0;
    int tenant = 0;
};

row_file find_row_file(int tenant, bool system, const str& kind, const str& id_text) {
    row_file f;
    f.id = id_text.to_int();
    str generated;
    if (kind == "moh") {
        f.rows = &mohs::rows;
        f.cell = mohs::file;
        generated = moh_upload_name(f.id);
    } else if (kind == "audio") {
        f.rows = &audiofiles::rows;
        f.cell = audiofiles::name;
        generated = audio_upload_name(f.id);
    } else {
        return row_file{};
    }
    column domain = kind == "moh" ? mohs::domain : audiofiles::domain;
    if (f.id <= 0 || !f.rows->exists(f.id)) return row_file{};
    f.tenant = f.rows->get(f.id, domain).to_int();
    if (!system && f.tenant != tenant) return row_file{};
    str value = f.rows->get(f.id, f.cell);
    if (!system && kind == "moh" && !moh_file_within_tenant(tenant, f.id, value)) return row_file{};
    if (value.empty()) {
        f.name = generated;
        f.generated = true;
    } else if (kind == "moh" && value.find(str("/")) < 0) {
        f.name = str("audio_moh/") + value;
    } else {
        f.name = value;
    }
    if (!wave_name_allowed(f.name)) return row_file{};
    f.own_name = f.name == generated;
    return f;
}

void row_wave(const rest_call& request, rest_reply& reply, int tenant, bool system, const str& kind, const str& id) {
    row_file f = find_row_file(tenant, system, kind, id);
    if (f.name.empty()) return reply.not_found();
    if (request.method == "GET") {
        if (send_wave(request.connection, f.name)) return;
    } else if (request.method == "POST" || request.method == "PUT") {
        // A tenant writes only its row's own file, never a shared one.
        if (!system && !f.own_name) return reply.not_found();
        bool takes = !request.body.empty() && wave_upload_playable(request.body);
        if (system)
            extlog_add_system(request.origin(),
                              format_text(takes ? "Write WAV %s" : "Delete WAV %s", {format_arg_str(f.name)}));
        int media_tenant = system ? f.tenant : tenant;
        upload_result result = store_upload(media_tenant, f.name, request.body);
        if (result == upload_result::stored && f.generated) f.rows->set(f.id, f.cell, f.name, true, true);
        return answer_upload(reply, result);
    }
    reply.unsupported_text(str("REST: Unsupported call"));
}

}  // namespace

str audio_upload_name(int row) { return format_text("audio_upload/audio-%d.wav", {format_arg_int(row)}); }

bool wave_upload_playable(const str& body) {
    if (!wav_data_acceptable(body)) return false;
    // The format test passes a file that has no format at all: one is needed.
    std::vector<wav_chunk> chunks;
    wav_chunk_walk(body, true, chunks);
    for (const wav_chunk& c : chunks)
        if (c.id == "fmt ") return true;
    return false;
}

bool wave_name_allowed(const str& name) { return media_path_allowed(name) && !name.contains(':'); }

void rest_attendant_wave(const rest_call& request, rest_reply& reply) {
    const str& n = request.segment(4);
    int number = n.to_int();
    str file =
        number > 0 ? attendant_recording_path(request.account, str(number)) : attendant_greeting_path(request.account);
    const column* cell = number <= 0 ? &attendant_cells[0] : number <= 5 ? &attendant_cells[number] : nullptr;
    account_wave(request, reply, file, file, &attendants::rows, cell, "REST: Unsupported call for attendant wave");
}

void rest_acd_wave(const rest_call& request, rest_reply& reply) {
    const str& n = request.segment(4);
    int number = n.to_int();
    str file = acd_recording_path(request.account, str(number));
    const column* cell = number >= 0 && number <= 9 ? &acd_cells[number] : nullptr;
    account_wave(request, reply, file, file, &acds::rows, cell, "REST: Unsupported call for ACD wave");
}

void rest_ivrnode_wave(const rest_call& request, rest_reply& reply) {
    str stored = cell_file(ivrnodes::rows, type_row(request.account), ivrnodes::wavfile);
    account_wave(request, reply, stored, ivr_node_recording_file(request.account), &ivrnodes::rows, &ivrnodes::wavfile,
                 "REST: Unsupported call for IVR node wave");
}

void rest_page_wave(const rest_call& request, rest_reply& reply) {
    str stored = cell_file(hoots::rows, type_row(request.account), hoots::wavfile);
    account_wave(request, reply, stored, paging_recording_path(request.account), &hoots::rows, &hoots::wavfile,
                 "REST: Unsupported call for page node wave");
}

void rest_hunt_wave(const rest_call& request, rest_reply& reply) {
    int tenant = account_domain_id(request.account);
    if (!request.tenant_admin()) return reply.permission_denied();
    str file = format_text("recordings/hunt%d.wav", {format_arg_int(request.account)});
    if (request.method == "GET") {
        if (send_wave(request.connection, file)) return;
    } else if (request.method == "POST") {
        // An empty body changes nothing here: DELETE is the way to clear.
        if (request.body.empty()) return reply.json_ok(str("true"));
        upload_result result = store_upload(tenant, file, request.body);
        if (result == upload_result::stored) account_set_setting(request.account, hunts::rat, file);
        return reply.json_ok(str(result == upload_result::refused ? "false" : "true"));
    } else if (request.method == "DELETE") {
        media_file_invalidate(tenant, file, false);
        account_set_setting(request.account, hunts::rat, str());
        return reply.json_ok(str("true"));
    }
    reply.unsupported_text(str("REST: Unsupported call for ring group wave"));
}

void rest_system_wave(const rest_call& request, rest_reply& reply) {
    const str& kind = request.segment(3);
    const str& id = request.segment(4);
    if (!request.system_admin()) return reply.permission_denied();
    row_wave(request, reply, 0, true, kind, id);
}

void rest_domain_wave(const rest_call& request, rest_reply& reply) {
    const str& kind = request.segment(4);
    const str& id = request.segment(5);
    if (!request.tenant_admin()) return reply.permission_denied();
    row_wave(request, reply, request.tenant, false, kind, id);
}

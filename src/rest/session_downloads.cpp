#include "rest/session_downloads.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/audiofiles.h"
#include "config/columns/certificates.h"
#include "config/columns/messages.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/moh_prompts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/certificate.h"
#include "features/attendant_recordings.h"
#include "features/group/paging_call.h"
#include "features/ivr_node.h"
#include "features/queues/queue_recordings.h"
#include "features/voicemail/mailbox_greetings.h"
#include "features/voicemail/voicemail_messages.h"
#include "media/media_files.h"
#include "media/wav_file.h"
#include "rest/audio_range_replies.h"
#include "rest/call_recordings.h"
#include "rest/recording_records.h"
#include "rest/rest_replies.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "web/config_archive.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/web_log.h"
#include "web/web_session.h"

namespace {

str variable(http_request& c, const char* name) {
    auto it = c.variables.find(str(name));
    return it == c.variables.end() ? str() : it->second;
}

// Cells may come from imports and older tables: a name that leaves the root
// directory reaches no file.
str cell_file(const str& name) { return media_path_allowed(name) ? name : str(); }

int session_account(http_request& c) { return c.get_session().attribute(str("id")).to_int(); }

void log_access(http_request& c, int row) {
    recording_log_access(row, c.get_session().attribute(str("login_name")), c.header("User-Agent"),
                         rest_client_address(c));
}

// A user's own recording, one of its group, or one its groups let it play or manage.
bool account_may_play(int tenant, int account, int row) {
    if (account <= 0) return false;
    if (recs::rows.get(row, recs::a).to_int() == account) return true;
    return recording_may_play(tenant, account, row);
}

bool open_and_stream(http_request& c, const str& file) {
    if (file.empty()) return false;
    wav_file& reader = c.wav_reader();
    reader.open(file);
    if (!reader.is_open()) return false;
    c.send_wav_header();
    c.session_id.clear();
    return true;
}

str audio_file(http_request& c) {
    web_session& s = c.get_session();
    str type = variable(c, "type");
    int id = variable(c, "id").to_int();
    if (type == "voicemail") {
        int user = messages::rows.get(id, messages::user).to_int();
        if (!messages::rows.exists(id) || user == 0 || user != session_account(c) || !account_is_extension(user))
            return str();
        if (messages::rows.get(id, messages::new_) == "true") messages_mark_heard(messages::rows.get(id, messages::callid));
        return cell_file(messages::rows.get(id, messages::filename));
    }
    if (type == "attendant") {
        int account = session_account(c);
        if (account <= 0 || !account_is_attendant(account)) return str();
        int number = variable(c, "number").to_int();
        return number >= 1 ? attendant_recording_path(account, str(number)) : attendant_greeting_path(account);
    }
    if (type == "recording") {
        if (!recs::rows.exists(id)) return str();
        int tenant = recs::rows.get(id, recs::d).to_int();
        int account = session_account(c);
        bool allowed = s.may_access_tenant(tenant) ||
                       (s.level == session_level_user && users::rows.exists(account) &&
                        account_may_play(tenant, account, id));
        if (!allowed) return str();
        log_access(c, id);
        return cell_file(recs::rows.get(id, recs::f));
    }
    if (type == "moh") {
        if (!mohs::rows.exists(id) || !s.may_access_tenant(mohs::rows.get(id, mohs::domain).to_int())) return str();
        str file = cell_file(mohs::rows.get(id, mohs::file));
        return file.empty() || file.contains('/') ? file : str("audio_moh/") + file;
    }
    if (type == "audio") {
        if (!audiofiles::rows.exists(id) || !s.may_access_tenant(audiofiles::rows.get(id, audiofiles::domain).to_int()))
            return str();
        return cell_file(audiofiles::rows.get(id, audiofiles::name));
    }
    if (type == "name") {
        if (!user_alias::rows.exists(id) || !s.may_access_tenant(user_alias::rows.get(id, user_alias::domain).to_int()))
            return str();
        return cell_file(user_alias::rows.get(id, user_alias::wav));
    }
    return str();
}

bool audio(http_request& c) {
    str file = audio_file(c);
    if (!file.empty() && c.header("range").starts_with("bytes=") && send_audio_range_reply(c, file)) return true;
    return open_and_stream(c, file);
}

bool message(http_request& c) {
    int id = variable(c, "msg").to_int();
    if (!messages::rows.exists(id)) return false;
    int user = messages::rows.get(id, messages::user).to_int();
    str file = messages::rows.get(id, messages::filename);
    if (user == 0 || user != session_account(c) || file.empty()) return false;
    if (!open_and_stream(c, cell_file(file))) return false;
    if (messages::rows.get(id, messages::new_) == "true") messages_mark_heard(messages::rows.get(id, messages::callid));
    return true;
}

// The recorded mailbox prompts an extension's pages play back.
str mailbox_playback_file(int account, const str& item) {
    if (item.starts_with("personal") && item.substr(8).is_integer()) return personal_greeting_path(account, item.substr(8));
    if (item == "name") return mailbox_name_recording_path(account);
    if (item == "ringback") return mailbox_ringback_recording_path(account);
    return str();
}

str playback_file(http_request& c) {
    int account = session_account(c);
    str item = variable(c, "file");
    if (account <= 0) return str();
    if (account_is_extension(account)) return mailbox_playback_file(account, item);
    if (account_is_attendant(account)) return attendant_recording_for_key(account, item);
    // An IVR node's, a queue's and a paging group's recordings lie where their
    // own recording put them, whatever a setting cell names.
    if (account_is_ivr_node(account)) return ivr_node_web_file(account, item);
    if (account_is_acd(account)) return acd_recording_for_reference(account, item);
    if (account_is_hoot(account)) return paging_recording_file(account, item);
    if (item.field(0, '_') != "audiofile") return str();
    int row = item.substr(item.find('_') + 1).to_int();
    if (!audiofiles::rows.exists(row) ||
        !c.get_session().may_access_tenant(audiofiles::rows.get(row, audiofiles::domain).to_int()))
        return str();
    return cell_file(audiofiles::rows.get(row, audiofiles::name));
}

bool playrec(http_request& c) {
    web_session& s = c.get_session();
    int account = session_account(c);
    bool admin = s.level == session_level_root || s.level == session_level_admin;
    if (account == 0 && setting_value(setting_ac_dom_admin) == "false" && !admin) return false;
    int id = variable(c, "file").to_int();
    if (!recs::rows.exists(id)) return false;
    bool allowed = account_may_play(c.tcp.domain_id, account, id) ||
                   s.may_access_tenant(account_domain_id(recs::rows.get(id, recs::e).to_int()));
    if (!allowed) return false;
    log_access(c, id);
    str file = recs::rows.get(id, recs::f);
    LOG_WEB(log_webserver, 5, c.tcp.domain_id, format_text("Play request received for %s", {format_arg_str(file)}));
    return open_and_stream(c, cell_file(file));
}

bool certificate_file(http_request& c) {
    if (!c.is_system_admin()) return false;
    int id = variable(c, "id").to_int();
    if (!certificates::rows.exists(id)) return false;
    certificate cert;
    certificate_load_pem(cert, str("default"), certificates::rows.get(id, certificates::public_), str());
    if (cert.is_empty()) return false;
    c.send_static_reply(cert.leaf_der(), str("application/x-x509-ca-cert"), str(), true);
    c.session_id.clear();
    return true;
}

bool config_archive(http_request& c) {
    if (!c.is_system_admin()) return false;
    str fault;
    if (!config_archive_export_files(c.tcp.output, &fault)) {
        // An archive without one of its files would restore rows that point
        // at nothing: none is sent.
        c.send_error_page(500, str("Internal Server Error"), str("The configuration could not be exported"),
                          "A file of the configuration cannot go into the archive: " + fault + ". No archive was sent.");
        c.session_id.clear();
        return true;
    }
    c.send_buffered_reply(str("application/x-tar"), str());
    c.session_id.clear();
    return true;
}

}  // namespace

bool session_download_page(http_request& c, const request_view&, const str& page) {
    if (page == "audio.wav") return audio(c);
    if (page == "message.wav") return message(c);
    if (page == "playback.wav") return open_and_stream(c, playback_file(c));
    if (page == "playrec.wav") return playrec(c);
    if (page == "certificate.cert") return certificate_file(c);
    if (page == "pbx.tar") return config_archive(c);
    return false;
}

// The originator's outgoing fax call and its fax job: the encoded pages, the
// pages the far end confirmed, and the progress lines of the report.
#include "calls/fax_sending.h"
#include "calls/call_originator.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "core/format.h"
#include "core/log.h"
#include "util/json.h"
#include "calls/call_legs.h"
#include "fax/fax_document.h"
#include "fax/t30_session.h"
#include "fax/t4_encoder.h"
#include "sip/call_port_interface.h"
#include "media/media_event_handlers.h"
#include "calls/call_records.h"
#include <map>

// Called from fax_job_state, only for a job with at least one confirmed page and a PDF that is not
// empty.
provider<void(int, const str&, int, int, const str&, const str&)> fax_sent_receipt("fax_sent_receipt",
                                                                                 provider_need::required);

namespace {

// Jobs by call object id. The map is built on first use; fax_job_create adds an entry and
// fax_job_state removes it at "finished".
std::map<int, fax_job>& fax_jobs() {
    static std::map<int, fax_job> jobs;
    return jobs;
}

}  // namespace

// Returns false after hang_up() when start() fails or the call has no active leg. The job is
// created after both checks, so a failed start leaves no entry behind.
bool call_originator::start_fax(const str& destination, const std::vector<str>& pages, int limit) {
    set_state(originator_phase::fax);
    answer_limit = limit;
    first_party = destination;
    second_party = str();
    presented_number = str();
    cobjs.set(call, cobj_col::special_kind, str("fax"));
    if (!start(false, 0)) {
        hang_up();
        return false;
    }
    int first = 0;
    for (int l : cobj_active_legs(call)) {
        first = l;
        break;
    }
    if (!first) {
        hang_up();
        return false;
    }
    kept->fax.account = account;
    fax_job_create(call, account, destination);
    str key = legs.get(first, leg_col::port_key);
    // A row takes 1728 / 8 = 216 bytes: a page of 500 bytes gives 2 rows, and its last 68 bytes
    // are dropped.
    for (const str& page : pages) {
        // 1728 pixels a row; the rest of a partial row is left out.
        int rows = page.length() / 216;
        str code = t4_encoder(page.left(rows * 216), 1728, rows).encode();
        // The port and the job get the same encoded text, so the PDF of the receipt is built from
        // the pages as they were sent.
        call_port_send_fax_data(key, code, int(pages.size()));
        fax_job_add_page(call, code);
    }
    return true;
}

void fax_job_create(int call, int account, const str& destination) {
    // The assignment clears a job left under the same call id, so its pages and confirmations do
    // not mix with the new ones.
    fax_job& job = fax_jobs()[call];
    job = fax_job();
    job.account = account;
    job.destination = destination;
}

void fax_job_add_page(int call, const str& encoded_page) {
    auto it = fax_jobs().find(call);
    // Without a job the page is dropped silently.
    if (it != fax_jobs().end()) it->second.pages.push_back(encoded_page);
}

// The pointer goes into the map: it stays valid while other jobs come and go, but not after this
// job's "finished".
const fax_job* fax_job_of(int call) {
    auto it = fax_jobs().find(call);
    return it == fax_jobs().end() ? nullptr : &it->second;
}

str fax_job_pdf(int, const fax_job& job) {
    fax_page_format format = fax_dcs_page_format(job.dcs);
    if (job.dcs.empty()) format = fax_page_format();
    fax_document document;
    // Index -1 names no media port: this document logs nothing.
    document.set_page_format(-1, 0, format.horizontal, format.vertical, format.width);
    // The set yields the indexes in ascending order, whatever order the confirmations came in.
    // fax_job_state checked their range before inserting them, so they index pages directly.
    for (int index : job.confirmed) {
        const str& page = job.pages[size_t(index)];
        document.receive_bytes(page.udata(), page.length());
        document.end_page();
    }
    document.finish();
    return document.text();
}

// Confirmations are taken from every report that has a page, but a report line is written only
// when the state changes. A call without a job is ignored, so a second "finished" sends nothing.
void fax_job_state(int call, const str& state, const str& page, const str& pages, const str& detail) {
    auto it = fax_jobs().find(call);
    if (it == fax_jobs().end()) return;
    fax_job& job = it->second;
    if (!page.empty()) {
        // Pages count from 1: "3" confirms index 2. Numbers below 1 or past the last page confirm
        // nothing.
        int index = page.to_int() - 1;
        if (index >= 0 && index < int(job.pages.size())) job.confirmed.insert(index);
    }
    if (!(state == job.last_state)) {
        if (state == "send_dcs") job.dcs = detail;
        if (page.empty()) {
            job.lines.push_back(format_text("%s: %s", {format_arg_str(state), format_arg_str(pages)}));
        } else {
            // The line shows the page after the reported one, capped at the total: page 2 of 5
            // gives "3/5", page 5 of 5 gives "5/5".
            int number = page.to_int() < pages.to_int() ? page.to_int() + 1 : pages.to_int();
            job.lines.push_back(
                format_text("%s: %d/%s", {format_arg_str(state), format_arg_int(number), format_arg_str(pages)}));
        }
        job.last_state = state;
    }
    if (!(state == "finished")) return;
    str pdf = fax_job_pdf(call, job);
    if (job.confirmed.empty() || pdf.empty()) {
        int tenant = account_domain_id(job.account);
        LOG_AT_WITH_DOMAIN(log_media, 3, tenant,
                           format_text("FAX to %s failed, no email will be sent", {format_arg_str(job.destination)}));
        account_websocket_send(job.account, format_text("{\"action\":\"fax-update\",\"id\":%j,\"state\":\"failed\"}",
                                                        {format_arg_str(cobjs.get(call, cobj_col::call_id))}));
    } else {
        str report;
        for (const str& line : job.lines) report = report + line + str("\n");
        fax_sent_receipt(job.account, job.destination, int(job.confirmed.size()), int(job.pages.size()), pdf, report);
    }
    // job is a reference into the map, so the entry goes only after the notice or the receipt has
    // used it.
    fax_jobs().erase(call);
}

// The progress is JSON text, kept as it came in the call's fax state when there is one. Without
// that state the browser message is addressed to account 0.
void fax_sending_progress(int call_object, const str& progress, const str& detail) {
    fax_sending_state* fax = fax_sending_of(call_object);
    if (fax) fax->progress = progress;
    json_value v = json_value::from_text(progress);
    str state = v.get_string(str("state"));
    str page = v.get_string(str("page"));
    str pages = v.get_string(str("pages"));
    str percent = v.get_string(str("percent"));
    account_websocket_send(
        fax ? fax->account : 0,
        format_text("{\"action\":\"fax-update\",\"id\":%j,\"state\":%j,\"page\":%j,\"pages\":%j,\"percent\":%j}",
                    {format_arg_str(cobjs.get(call_object, cobj_col::call_id)), format_arg_str(state), format_arg_str(page),
                     format_arg_str(pages), format_arg_str(percent)}));
    if (state == "send_dcn")
        cobjs.set(call_object, cobj_col::client_matter_code, format_text("FAX: %s/%s", {format_arg_str(page), format_arg_str(pages)}));
    else if (state == "finished")
        cobj_hangup(call_object, 486, str("Busy Here"), false);
    // Runs for every state, also after the hang-up at "finished", because this step ends the job
    // and sends its receipt.
    fax_job_progress(call_object, state, page, pages, detail);
}

// The fax job of an originated fax call: the T.4-encoded pages in sending
// order, the pages the far end confirmed, and the progress lines that go into
// the report of the sent fax.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <set>
#include <vector>

struct fax_job {
    int account = 0;
    str destination;
    str last_state;
    str dcs;                 // the T.30 DCS reported with "send_dcs"
    std::vector<str> pages;  // encoded
    std::set<int> confirmed;
    std::vector<str> lines;
};

void fax_job_create(int call, int account, const str& destination);
void fax_job_add_page(int call, const str& encoded_page);
// nullptr when the call has no job.
const fax_job* fax_job_of(int call);
// The confirmed pages as a PDF document, at the page format of the DCS sent.
str fax_job_pdf(int call, const fax_job& job);
// The provider fax_job_progress: a progress line per new state, the confirmed
// pages; "finished" ends the job (with the failure notice when no page came
// through).
void fax_job_state(int call, const str& state, const str& page, const str& pages, const str& detail);
// The provider fax_call_progress: the report is kept for the fax resource,
// goes to the sending account's browser as "fax-update", marks the call's
// comment "FAX: page/pages" at "send_dcn", hangs up at "finished", and moves
// the job on.
void fax_sending_progress(int call, const str& progress, const str& detail);

// The receipt mail of a sent fax with its document, sent when a job ends with
// pages through. Filled by the voicemail's fax e-mail.
extern provider<void(int account, const str& destination, int pages_sent, int total_pages, const str& document,
                     const str& report)>
    fax_sent_receipt;

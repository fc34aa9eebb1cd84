// The tenant backup job: one per web connection that asked for a backup,
// advanced one bounded step per pass of a 0 ms timer on the control thread, so
// that calls go on while a large tenant is written; the finished archive (or
// its size estimate) goes to the requesting connection.
#pragma once
#include "core/int_set.h"
#include "core/str.h"
#include <map>
#include <utility>
#include <vector>

class chunk_buffer;

struct backup_job {
    int tenant = 0;
    str tenant_text;
    std::map<str, str> args;
    str password;
    str phase = str("init");
    str document;
    int next_member = 1;
    std::map<str, str> file_members;      // member name -> file path
    std::map<str, str> content_members;   // member name -> bytes
    bool size_only = false;
    int other = 0;
    std::vector<std::pair<str, int64_t>> sized_members;   // the estimate's, by name and size
    int cdr = 0;
    int recs = 0;
    int_set todo;
    int conflicts = 0;   // later requests on the connection while the job ran

    // One step of the phase; sets the next phase.
    void step();
    // The estimate's bytes of the document and the two checks.
    int estimated_checks() const;
};

// The finished job's archive into the output, as a connection sends it: the
// document, its check, the content and file members, the member check made
// from what was sent, the end blocks. The document is emptied.
void backup_archive_push(backup_job& job, chunk_buffer& out);

// Creates the connection's job, or, while one runs, leaves it as it is and
// counts the request as a conflict answered after the archive.
void backup_job_start(int tenant, int connection, const std::map<str, str>& args, const str& password);
// One pass over every job (the timer's callback).
void backup_timer();
// Whether a backup of the tenant is being written.
bool backup_running_for(int tenant);
// The job of a connection, nullptr when none (tests).
backup_job* backup_job_find(int connection);
// Every job goes (tests).
void backup_jobs_clear();

// The music-on-hold sources (rows of mohs) with their key actions, as system
// and tenant administrators list, create, edit and delete them. A tenant sees
// its own sources and the system's and changes only its own.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/domain/<d>/moh: rest_moh_sources for the tenant after its level test.
void rest_domain_moh(const rest_call& request, rest_reply& reply);
// /rest/system/moh: rest_moh_sources for the system (tenant 0).
void rest_system_moh(const rest_call& request, rest_reply& reply);
// GET, DELETE ?id= and POST [?id=] of the sources of the tenant (0: the system).
void rest_moh_sources(const rest_call& call, rest_reply& reply, int tenant);
// The file a tenant's "file" source (row 0: one not made yet) may name: the
// system's music, the row's own uploaded file, or a bare name of the music
// folder that is no other tenant's and, when its file is there, one the
// tenant's rows name already; so that no tenant reaches another's files,
// writes the music every tenant plays, or takes a file from the others.
bool moh_file_within_tenant(int tenant, int row, const str& file);
// A name of the shared music folder: no "/", "\\" nor "..".
bool moh_bare_name(const str& file);
// "audio_upload/moh-%d.wav" with the row id.
str moh_upload_name(int row);

// Where recordings and other media files go: a local file below the root
// directory, a SIP recording server ("sip:" or "sips:"), or a cloud storage
// provider ("provider:object path" for a provider the tenant or the system
// defines). Keeps the providers per tenant, the locations collected for an
// upload, and refuses a local recording while the file system is short of space.
#pragma once
#include <cstdint>
#include <list>

class str;
class json_value;

// Replaces the providers of the tenant (0: the system) from its public JSON
// object text; each definition gets the private text as its member "private".
void cloud_providers_load(int tenant, const str& public_text, const str& private_text);
// The provider definition, or nullptr.
const json_value* cloud_provider_find(int tenant, const str& name);
bool is_cloud_location(int tenant, const str& location);
// The tenant's record_location when it is a SIP or own-provider location, else
// the system setting of the index (record_location or conf_location).
str recording_location_for_domain(int tenant, int setting_index);
// True when a local recording must not start for lack of space (logged, and the
// administrator alerted once per free share).
bool recording_space_short(int tenant, bool check_location);
void cloud_upload_register(int tenant, const str& location);
// The pending upload of a location: its tenant and data pieces; false when the
// location was not registered.
bool cloud_upload_find(const str& location, int& tenant, std::list<str>*& pieces);
void cloud_upload_remove(const str& location);
// Back to the state at start (tests).
void recording_locations_clear();
// statfs of the file system that holds the working directory: its free blocks
// for unprivileged use and its size in blocks; false on failure. Tests replace
// it (nullptr restores the real one).
using recording_space_function = bool (*)(uint64_t& available_blocks, uint64_t& total_blocks);
void recording_space_query_replace(recording_space_function query);
// The address of a recording kept in cloud storage ("provider:name" of a
// provider of the tenant or the system); empty otherwise. Empty for now: the
// cloud storage clients that know each provider's address come later.
str cloud_file_url(int tenant, const str& file_name);

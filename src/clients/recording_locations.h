// Where recordings and other media files go: a local file below the root
// directory, a SIP recording server ("sip:" or "sips:"), or a cloud storage
// provider ("provider:object path" for a provider the tenant or the system
// defines). Keeps the providers per tenant, the locations collected for an
// upload, and refuses a local recording while the file system is short of space.
#pragma once
#include <cstdint>
#include <list>
#include <vector>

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
// The https URL of a recording kept in cloud storage ("provider:path" of a
// provider of the tenant or the system); empty otherwise.
str cloud_recording_url(int tenant, const str& file_name);

// Stores a completed cloud-bound file as one object. Content the cloud cannot
// take (no provider, not "s3", no bucket or key, a refused request, a status
// of 300 or more) is kept as the local file named by the path after the
// provider's colon, and logged: a call recording is not dropped.
void cloud_upload_object(int tenant, const json_value* provider, const std::vector<str>& parts, const str& name,
                         const std::vector<str>& pieces);
// False when the provider is not "s3" with an address; else the DELETE goes
// out when the name designates an object.
bool cloud_delete_object(int tenant, const std::vector<str>& parts, const json_value& provider, const str& name);
// The media engine's file events for cloud names. Delete: false when no "s3"
// provider of the tenant or the system takes the name (the file is local).
bool cloud_file_delete(int tenant, const str& name);
// The provider of the name for the tenant, else the system's; found_tenant
// tells which.
const json_value* cloud_provider_for(int tenant, const str& name, int& found_tenant);

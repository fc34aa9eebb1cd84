// The names of call recordings, expanded from a "$" template (the setting
// record_location or a tenant's own location). Texts that come from the call
// never lead out of the folder the template names.
#pragma once
#include <cstdint>

class str;

// The full name carries the tenant's customer and site ids ($k, $s); the
// local name under which the media side records leaves them out.
enum class recording_name_form { full, local };

// The template expanded for one recording at the current time.
str recording_file_name(const str& name_template, int tenant, int account, const str& direction, const str& caller,
                        const str& callee, const str& zone, const str& client_code, const str& call_id,
                        const str& extension_name, recording_name_form form);
// The same at a given time (seconds since 1970), for pinned clocks.
str recording_file_name_at(const str& name_template, int tenant, int account, const str& direction, const str& caller,
                           const str& callee, const str& zone, const str& client_code, const str& call_id,
                           const str& extension_name, recording_name_form form, int64_t now);
// A text from the call as one file-name part: "/" and "\" become "_", so do
// control characters, a dot at either end and the second of two dots in a row.
str recording_name_part(const str& text);
// An empty text becomes the time text of now in the zone ("2024 03 05 07:04:09 3").
void default_time_text(str& text, const str& zone);

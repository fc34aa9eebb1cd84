/*
 * Defines the optional hooks for replicating rows, deletions and audio files, and the flag for the
 * client's presence.
 */
#include "storage/replication.h"
#include "core/str.h"

provider<void(const str&, int, const std::map<str, str>&, const str&)> replicate_row("replicate_row",
                                                                                    provider_need::optional);
provider<void(const str&, int, const str&)> replicate_row_delete("replicate_row_delete", provider_need::optional);
provider<void(int, const str&)> replicate_audio_file("replicate_audio_file", provider_need::optional);

namespace {
bool client_present = false;
}

// Both conditions are needed: a client that is present counts for nothing until the row write is
// provided.
bool root_database_client_registered() { return client_present && replicate_row.provided(); }

void root_database_client_set_present(bool present) { client_present = present; }

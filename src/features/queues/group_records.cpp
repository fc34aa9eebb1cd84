/*
 * Gives the four hooks their single definition, each under a text equal to its variable's name.
 * All are marked optional, and no function is put into them here, so this code reports nothing by
 * itself.
 */
#include "features/queues/group_records.h"
#include "core/str.h"

provider<void(int, int, bool, const str&, const str&, const str&)> ongroup_record_state("ongroup_record_state",
                                                                                       provider_need::optional);
provider<void(int, int, const int_set&, const int_set&)> ongroup_record_ringing("ongroup_record_ringing",
                                                                                provider_need::optional);
provider<void(int, int)> ongroup_record_connected("ongroup_record_connected", provider_need::optional);
provider<void(int, int, int, const str&)> ongroup_record_end("ongroup_record_end", provider_need::optional);

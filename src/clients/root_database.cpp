#include "clients/root_database.h"
#include "clients/mongodb_client.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/replication.h"

provider<void(const str&, const str&, root_file_fetched)> file_fetch_start("file_fetch_start",
                                                                        provider_need::required);

namespace {
bool load_pending = false;
str address_for_log;

// The authority of the URL after its credentials: "host:port[,host:port]".
str hosts_of(const str& url) {
    int scheme_end = url.find("://");
    str rest = scheme_end < 0 ? url : url.substr(scheme_end + 3);
    int slash = rest.find('/');
    if (slash >= 0) rest = rest.left(slash);
    int at = rest.rfind('@');
    return at < 0 ? rest : rest.substr(at + 1);
}
}  // namespace

bool root_database_load_pending() { return load_pending; }

void root_database_set_load_pending(bool pending) { load_pending = pending; }

str root_database_address() { return address_for_log; }

void root_database_connect(const str& url, void (*ready)()) {
    address_for_log = hosts_of(url);
    if (!ready) {
        LOG_AT(log_mongodb, 1, 0, str("Root database: no database client available"));
        load_pending = false;
        return;
    }
    mongodb_client& client = mongodb_client_for(str("@"));
    client.name = str("@");
    root_database_client_set_present(true);
    client.connect(url, ready);
}


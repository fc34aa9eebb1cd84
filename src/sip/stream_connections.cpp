#include "sip/stream_connections.h"
#include "core/str.h"
#include "net/ip_port.h"

provider<bool(int, const str&)> stream_connection_send("stream_connection_send", provider_need::required);
provider<bool(int)> stream_connection_exists("stream_connection_exists", provider_need::required);
provider<ip_port(int)> stream_connection_local_address("stream_connection_local_address", provider_need::required);
provider<void(int, int)> stream_connection_keep_open("stream_connection_keep_open", provider_need::required);
provider<int(int)> stream_connection_account("stream_connection_account", provider_need::required);
provider<void(int)> stream_connection_renew_tls_session("stream_connection_renew_tls_session",
                                                       provider_need::required);
provider<bool(int)> stream_connection_other_protocol("stream_connection_other_protocol", provider_need::required);
provider<bool(int)> stream_connection_websocket("stream_connection_websocket", provider_need::required);

bool stream_connection_id(const str& key, int& id) {
    if (!key.starts_with("tcp:") && !key.starts_with("tls:")) return false;
    id = key.substr(4).to_int();
    return true;
}

void keep_connection_open(const str& key, int seconds) {
    int id = 0;
    if (stream_connection_id(key, id) && stream_connection_exists(id)) stream_connection_keep_open(id, seconds);
}

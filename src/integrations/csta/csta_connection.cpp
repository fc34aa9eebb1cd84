#include "integrations/csta/csta_connection.h"
#include "core/log.h"
#include "integrations/csta/csta_input.h"
#include "integrations/csta/csta_session.h"
#include "net/connection_protocols.h"
#include "net/tcp_connection.h"
#include <map>

namespace {

std::map<int, csta_connection>& sides() {
    static std::map<int, csta_connection> table;
    return table;
}

// A frame: a length of two bytes after two NUL bytes, an invoke id of four,
// then the XML document.
first_bytes csta_recognise(const unsigned char* p, int left) {
    if (left < 9) return first_bytes::too_few;
    return p[0] == 0 && p[1] == 0 && p[8] == '<' ? first_bytes::theirs : first_bytes::not_theirs;
}

void csta_close(tcp_connection& c) {
    csta_connection* s = csta_connection_find(c.id);
    csta_remove_session(s ? s->session_id : str());
    tcp_connection_log_end(log_csta, 6, c, "Delete CSTA connection %d from %s");
}

// A CSTA connection that left the table takes its session along.
void csta_release(tcp_connection& c) {
    csta_connection* s = csta_connection_find(c.id);
    if (s && !s->session_id.empty()) csta_remove_session(s->session_id);
}

// Whatever ends the connection (also a stand-in whose kind its caller took
// back), its CSTA side goes.
void connection_released(tcp_connection& c) { sides().erase(c.id); }

}  // namespace

csta_connection& csta_connection_of(tcp_connection& connection) { return sides()[connection.id]; }

csta_connection* csta_connection_find(int id) {
    auto it = sides().find(id);
    return it == sides().end() ? nullptr : &it->second;
}

void csta_protocol_register() {
    const connection_protocol csta{
        .name = "CSTA",
        .scope = "TCP CSTA",
        .counter = "csta",
        .recognise = csta_recognise,
        .deadline = message_deadline::unread_input,
        // A frame's length has two bytes: no frame is longer.
        .stranger_input_most = 65535,
        .input = csta_input,
        .close = csta_close,
        .release = csta_release,
    };
    connection_protocol_register(connection_kind::csta, csta);
    tcp_connection_released.subscribe(connection_released);
}

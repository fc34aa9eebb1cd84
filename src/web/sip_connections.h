// What the SIP transport reads of, and writes to, the accepted connections of
// the shared ports: registered by the web server for the SIP layer below it.
#pragma once

class str;
struct sip_connection_state;

// Fills the state of the connection with that id and writes the data, when
// there is any, onto it; false when no connection has that id.
bool sip_connection_access(int connection_id, const str& data, sip_connection_state& state);

#include "web/sip_stream.h"
#include "web/http_connections.h"

// Until the SIP stream reader exists the input stays pending; the idle timer
// ends the connection.
void on_sip_stream_input(http_request&) {}

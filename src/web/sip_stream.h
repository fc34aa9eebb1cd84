// SIP over TCP and TLS on the shared ports: the connection's pending input
// cut into SIP messages for the SIP layer.
#pragma once

class http_request;

// Called by on_input for connections of kind SIP after new input arrived.
void on_sip_stream_input(http_request& connection);

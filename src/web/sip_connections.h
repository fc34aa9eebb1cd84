// The peer address of an accepted connection, for the SIP layer's
// stream_connection_remote_address (sip/transmit.h); registered by web_start.
#pragma once

class ip_port;

// Unset when no connection has that id.
ip_port sip_connection_remote_address(int id);

// What runs on a TCP connection of the shared ports, and what a listening
// port's connections start as: the one list the listeners, the connection
// table and the protocols' registrations share.
#pragma once
#include <cstdint>

// A connection of the web ports is `web` until its first bytes name HTTP, CSTA
// or a tunnel; the connections of the other ports take their listener's kind,
// and an HTTP connection may become a WebSocket.
enum class connection_kind : uint8_t { web, http, csta, ftp, ftp_data, ldap, websocket, sip, tunnel };

constexpr int connection_kind_count = 9;

// What runs on a TCP connection of the shared ports, and what a listening
// port's connections start as: the one list the listeners, the connection
// table and the protocols' registrations share.
#pragma once
#include <cstdint>

// A connection of the web ports is `web` until its first bytes name HTTP, CSTA
// or a tunnel; the connections of the other ports take their listener's kind,
// and an HTTP connection may become a WebSocket. The kinds with ports of their
// own are in the order their settings are applied (tcp_ports.h), which is the
// order of the lines a port that cannot be opened gives.
enum class connection_kind : uint8_t { web, http, csta, websocket, tunnel, ldap, sip, ftp, ftp_data };

constexpr int connection_kind_count = 9;

// The link of a hotel tenant to its property-management system: one outgoing
// TCP connection per tenant, framed records in or out, kept alive and opened
// again when it closes. The dialects say what the frames mean.
#pragma once
#include "core/str.h"
#include "core/timer.h"
#include "net/tcp_socket.h"
#include <map>
#include <vector>

struct pms_connection {
    tcp_socket socket;
    int tenant = 0;
    str address;
    str receive_buffer;
    str dmm;
    str type;
    timer link_timer;   // keep-alive or reconnect: arming one cancels the other
    std::map<str, str> wakeup_requests;   // room -> date ":" time, pending FIAS requests
    int registered_fd = -1;

    bool is_fias() const { return type == "gcpabx"; }
    void send_uhll(const str& message);
    void send_fias(const str& record);
    void reconnect();
    void open(const str& link_address);
    void arm_timer(bool reconnect_flag);
};

extern std::map<int, pms_connection> pms_connections;

// The tenant's link; null when it has none.
pms_connection* pms_link_of(int tenant);

void pms_start_all();
void pms_connect_run(int tenant, const str& address, const str& dmm, const str& type);
void pms_disconnect_run(int tenant);
void pms_on_input(pms_connection& link, const str& bytes);
void pms_on_closed(pms_connection& link);

// Buffered bytes without a complete frame past this many are dropped.
constexpr int pms_receive_most = 65536;
// Cuts the complete STX..ETX frames off the buffer (UHLL drops the check byte
// after each ETX). True when the buffer was dropped for its size.
bool pms_take_frames(str& buffer, bool uhll, std::vector<str>& frames);

// Registers the link's providers for the tenant settings and account layers.
void pms_start();

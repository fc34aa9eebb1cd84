// The CSTA input step of a connection of the web ports: frames are cut from
// its input, pass the session gate and the request table, are answered, and
// the events they caused follow their reply.
#pragma once

class str;
class tcp_connection;
class usec_time;

void csta_input(tcp_connection& connection, usec_time arrival);
// Registers CSTA on the connection table and the CSTA providers of the lower
// areas.
void csta_start();
// The request's position in the request table (1-33), 0 for any other name.
int csta_request_index(const str& name);

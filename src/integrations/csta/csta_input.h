// The CSTA input step of a connection of the web ports: frames are cut from
// its input, pass the session gate and the request table, are answered, and
// the events they caused follow their reply.
#pragma once

class http_request;
class str;

void csta_input(http_request& connection);
// Registers the CSTA providers of the lower areas.
void csta_start();
// The request's position in the request table (1-33), 0 for any other name.
int csta_request_index(const str& name);

// What an operator needs on the terminal once the server listens: where phones
// (SIP over UDP, TCP and TLS) and browsers (HTTP and HTTPS) reach it, and on a
// first start how to sign in. Lines for developers stay above the default level.
#pragma once

class str;

// The listening lines, one per protocol, at level 1; then, on a first start,
// the sign-in line with the drawn password (standard error only, never the log).
void startup_screen_show();
// The listening line of one protocol ("SIP on UDP", "HTTPS"...) for the
// addresses given as "adr:port" texts; a protocol with none says so.
str startup_listening_line(const char* what, const str& addresses);

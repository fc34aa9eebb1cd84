// A phone's provisioning history over REST: what was generated for it and how
// it was fetched, each generated file as sent, forgetting the history, and
// its plug-and-play pairing window.
#pragma once

class http_request;
class str;

void rest_domain_generated(http_request& connection, int tenant, const str& method, const str& query);

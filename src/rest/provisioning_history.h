// A phone's provisioning history over REST: what was generated for it and how
// it was fetched, each generated file as sent, forgetting the history, and
// its plug-and-play pairing window.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_domain_generated(const rest_call& request, rest_reply& reply);

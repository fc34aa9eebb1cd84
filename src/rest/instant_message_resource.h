// Instant messages over REST: the tenant's message groups and prepared
// messages for the clients' dialogs, and one text sent to the extensions
// chosen by names or dial patterns.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_user_im(const rest_call& request, rest_reply& reply);

// The tenant's conversations with outside numbers as a shared inbox over
// REST: newest first from the chat index, and handed to an account.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_domain_chat(const rest_call& request, rest_reply& reply);

// The tenant's conversations with outside numbers as a shared inbox over
// REST: newest first from the chat index, and handed to an account.
#pragma once

class http_request;
class str;

void rest_domain_chat(http_request& connection, int tenant, const str& method, const str& body, const str& query);

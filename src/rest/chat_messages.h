// The chat core: one message from an account to a partner (another account
// of the tenant "@id", an SMS policy "$id" or a telephone number) stored in
// the sender's conversation and delivered: a copy in the recipient
// extension's conversation with its WebSocket event and app pushes, an
// announcement on a paging group, or SMS through the script hook.
#pragma once

class str;

// The id of the sender's chat row; 0 when nothing was stored or it was taken
// back. An account or policy of another tenant counts as missing.
int chat_send_message(int tenant, int account, const str& name, const str& partner, const str& content_type,
                      const str& body);
void chat_history_trim(int history);
str chat_attachment_url(int tenant, int row, const str& content_type, const str& token);
void chat_record_message(int tenant, int history, int row);
// The recording copy as a SIP MESSAGE; false when nothing is to be recorded.
// Local and remote sides are outside text: they go into the URIs as users.
bool chat_record_request(int tenant, int history, int row, class sip_message& out);
void chat_send_sms(int tenant, int row, const str& from, const str& partner, const str& name, const str& json,
                   const str& content_type, const str& token, const str& content);
// The attachment type as stored: control bytes left out, so that it cannot
// end or add a reply header line.
str chat_clean_content_type(const str& type);

// The provider chat_message_to_account: the message from the account to the
// sender's number through the chat core.
void chat_message_deliver(int tenant, int account, const str& sender_name, const str& sender_number,
                          const str& content_type, const str& body);

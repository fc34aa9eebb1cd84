// What the start-up, the server loop and the housekeeping reach of the
// outbound clients and notifications: the HTTP, WebSocket, e-mail and
// hotel-system connections the loop polls, the administrator notifications, the
// per-tenant start-up and the web client's queue state.
#pragma once

class str;
class poll_set;

// ---- loop groups 16 to 20; the add functions also drop finished clients ----
void plain_clients_poll_add(poll_set& set);
int plain_clients_serve(poll_set& set);
bool plain_clients_have(int fd);
void webclients_poll_add(poll_set& set);
int webclients_serve(poll_set& set);
bool webclients_have(int fd);
void websocket_clients_poll_add(poll_set& set);
int websocket_clients_serve(poll_set& set);
bool websocket_clients_have(int fd);
void email_clients_poll_add(poll_set& set);
int email_clients_serve(poll_set& set);
bool email_clients_have(int fd);
void hotel_connections_poll_add(poll_set& set);
int hotel_connections_serve(poll_set& set);
bool hotel_connections_have(int fd);

// The administrator notification of the event type that the setting selects,
// for a tenant (0: the system).
void send_admin_notification(int tenant, int setting, const str& subject, const str& body, const str& extra,
                             bool sms_allowed, bool email_allowed);
bool webclient_all_queues_empty();
// {"count":%d,"counters":[...]} of the web client's queued requests.
str web_requests_json();
str action_url_statistics_json();
// Connects the hotel-system interface of every tenant that has one.
void hotel_connect_all();
// The per-tenant start-up step.
void domain_runtime_load(int tenant);
// Keep-alive step: contacts synchronisation over ActiveSync.
void activesync_timer_sync(int delay_seconds);

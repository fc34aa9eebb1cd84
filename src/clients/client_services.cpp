#include "clients/client_services.h"
#include "core/str.h"

void plain_clients_poll_add(poll_set&) {}

int plain_clients_serve(poll_set&) { return 0; }

bool plain_clients_have(int) { return false; }

void webclients_poll_add(poll_set&) {}

int webclients_serve(poll_set&) { return 0; }

bool webclients_have(int) { return false; }

void websocket_clients_poll_add(poll_set&) {}

int websocket_clients_serve(poll_set&) { return 0; }

bool websocket_clients_have(int) { return false; }

void email_clients_poll_add(poll_set&) {}

int email_clients_serve(poll_set&) { return 0; }

bool email_clients_have(int) { return false; }

void hotel_connections_poll_add(poll_set&) {}

int hotel_connections_serve(poll_set&) { return 0; }

bool hotel_connections_have(int) { return false; }

void send_admin_notification(int, int, const str&, const str&, const str&, bool, bool) {}

bool webclient_all_queues_empty() { return true; }

str web_requests_json() { return str("{\"count\":0,\"counters\":[]}"); }

str action_url_statistics_json() { return str("{}"); }

void hotel_connect_all() {}

void domain_runtime_load(int) {}

void activesync_timer_sync(int) {}

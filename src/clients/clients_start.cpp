#include "clients/clients_start.h"
#include "clients/client_services.h"
#include "net/blocking.h"

void clients_start() { admin_notification_send.provide(send_admin_notification); }

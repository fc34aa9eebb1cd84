/*
 * An empty function: a call returns at once and changes nothing.
 */
#include "features/queues/queue_callback_email.h"

void acd_callback_notice_email(int, int, int) {}

#include "features/voicemail/voicemail_email.h"

void voicemail_message_email(int) {}

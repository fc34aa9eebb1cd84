// A stored mailbox message sent to its owner's e-mail address on request.
#pragma once

// Least form: sends nothing until the voicemail e-mail delivery exists.
void voicemail_message_email(int message);

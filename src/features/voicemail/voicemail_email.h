// The e-mail that tells a mailbox owner about a message: the voicemail
// template, its subject, recipients and recording, the SMS and action-URL
// side channels, and what the owner's choice does to the message afterwards.
#pragma once

void voicemail_message_email(int message);

// The e-mail that tells a queue's e-mail_added addresses of a new callback entry.
#pragma once

// Least until the SMTP client sends template e-mails: sends nothing.
void acd_callback_notice_email(int tenant, int queue, int call);

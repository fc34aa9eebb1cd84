// The two fax e-mails: a fax received into a mailbox, mailed as PDF with the
// owner's after-mail choice applied, and the receipt of a sent fax with the
// document attached.
#pragma once

class str;

void fax_message_email(int pages, int message);
void fax_sent_receipt_email(int account, const str& destination, int pages_sent, int total_pages,
                            const str& document, const str& report);
// Registers the receipt for the fax call's end.
void fax_email_start();

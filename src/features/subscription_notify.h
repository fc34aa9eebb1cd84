// Telling one registration or subscription row: a NOTIFY in its dialog, as
// message waiting and check-sync notices reach phones.
#pragma once

class str;

// The delivery behind the account side's subscription_send_notify. A row with
// an http or https contact gets the body as a POST (the answer is only logged);
// soap and soaps contacts take nothing, nor does a notice without an event.
void subscription_notify(int tenant, int registration, const str& event, const str& content_type, const str& body);

// Registers it as the account side's way of telling a registration.
void subscription_notify_start();

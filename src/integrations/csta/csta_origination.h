// CTI requests that start a call or move one: MakeCall rings the user's own
// phones and connects them to the number, ConsultationCall holds a call and
// calls another party, DeflectCall and SingleStepTransferCall dial a new
// destination for the party that stays, TransferCall joins a held and an
// active call as a REFER with Replaces would.
#pragma once

class int_set;
class str;

void csta_make_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_consultation_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_deflect_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_single_step_transfer_call(int tenant, const int_set& accounts, const str& header, const str& content,
                                    str& reply);
void csta_transfer_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
// The Refer-To of TransferCall: the tenant's host without a user part and a
// Replaces header naming the held call.
str csta_replaces_target(int tenant, const str& held_call_id);
// The party that stays in a call when the leg leaves it: the active leg with
// the highest id other than the leg; 0 when none.
int csta_last_other_leg(int call_object, int leg);
// Makes the staying leg the call's primary, hangs up the others (486) and
// dials the number from the account's dial plan.
void csta_redirect_call(int call_object, int staying_leg, int account, int tenant, const str& number);

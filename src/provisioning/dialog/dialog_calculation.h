// The dialog state of an account, built afresh from its call objects and legs:
// each account type shows its calls its own way (an extension its legs, a queue
// or group the calls offered in it, an orbit the parked call, a flag a pseudo
// dialog while it is set). Nothing here is stored but a pickup group's members.
#pragma once
#include <cstddef>

struct dialog_info;

// Fills the state with the account's dialogs; a type without calls of its own
// leaves it as it was.
void dialog_state_calculate(int tenant, int account, dialog_info& info);

// The merged state of the extensions an account watches for pickup, early
// dialogs offered to the group pickup code alone.
void dialog_calc_pickup_group(int tenant, int account, dialog_info& info);

// The stored state of an account, calculated (version 1) when it has none yet.
dialog_info& dialog_state_stored(int tenant, int account);

void dialog_calc_extension(int tenant, int account, dialog_info& info);
// The same, and the number of the extension's legs that count as its calls
// (inbound, or connected or held), from the same walk over its legs.
void dialog_calc_extension_counted(int tenant, int account, dialog_info& info, int& active_calls);
// The calls' parties kept parsed for the lamps, both sides together: at most
// two for each live call and dialog_parsed_ended_most for each side beyond.
size_t dialog_parsed_parties_kept();
constexpr size_t dialog_parsed_ended_most = 256;
void dialog_calc_acd(int tenant, int account, dialog_info& info);
void dialog_calc_hunt(int tenant, int account, dialog_info& info);
void dialog_calc_attendant(int tenant, int account, dialog_info& info);
void dialog_calc_orbit(int tenant, int account, dialog_info& info);
void dialog_calc_ivrnode(int tenant, int account, dialog_info& info);
void dialog_calc_conference(int tenant, int account, dialog_info& info);
void dialog_calc_hoot(int tenant, int account, dialog_info& info);
void dialog_calc_srvflag(int tenant, int account, dialog_info& info);
void dialog_calc_coline(int tenant, int account, dialog_info& info);

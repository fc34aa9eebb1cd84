// The reception half of the SMS script ("sms.js"): system.sms.recv answers a
// gateway's request and hands the messages back through its callback.
#pragma once

class str;
struct sms_script_answer;

// The sms_receive_script provider: the answer's code, explanation, type and
// content as system.sms.recv returns them; the presets stay otherwise.
void js_sms_receive(int tenant, int provider, int policy, const str& method, const str& path, const str& body,
                    sms_script_answer& answer);

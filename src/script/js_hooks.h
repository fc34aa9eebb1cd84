// The hook convention: the system calls one script function by name, reads an
// object answer and never lets a script failure reach its caller. Also the
// device model hooks of "model.js", the redirection-service hook of "rps.js"
// and the reply callback through which a script answers a waiting HTTP request.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>
#include <vector>

struct duk_hthread;
class int_set;
typedef struct duk_hthread duk_context;
class str;

// How the script function is found: S a property of system called with this
// bound to system, untested; T a property of system tested first, called
// without this; G a global function tested first.
enum class js_hook_form { system_untested, system_tested, global };

struct js_hook_arg {
    bool is_int = false;
    const str* text = nullptr;
    int number = 0;
    bool is_bool = false;   // number 0 or 1 as a boolean
    bool is_json = false;   // text is a JSON document, pushed as its value
    // Pushes a value built in the hook's own context (one value more).
    void (*push)(duk_context* ctx, const void* udata) = nullptr;
    const void* udata = nullptr;
};

// One protected call of a script function (steps from the push of the global
// object to the pop of everything pushed). `read` sees the answer when it is
// an object. Returns false only when the engine raised an error outside the
// script's call; `called` tells whether the call succeeded, `object` whether
// the answer was an object.
struct js_hook_call {
    duk_context* ctx = nullptr;
    js_hook_form form = js_hook_form::system_untested;
    const char* function = nullptr;
    std::vector<js_hook_arg> args;
    const str* error_label = nullptr;
    void (*read)(duk_context* ctx, int index, void* out) = nullptr;
    void* out = nullptr;
    // Takes the answer when it is a string.
    str* text_answer = nullptr;
    // Runs right after the protected call returns, whatever its outcome.
    void (*after_call)(void* out) = nullptr;
    bool called = false;
    bool object = false;
};
bool js_hook_run(js_hook_call& call);

bool js_hook_model_dhcp(const str& mac, const str& vendor_class, const str& host_name, const str& ip, str& vendor,
                        str& model, str& version);
bool js_hook_model_http(const str& mac, const str& user_agent, str& vendor, str& model, str& version);
bool js_hook_model_tftp(const str& file, const str& user, str& vendor, str& model, str& version, str& mac,
                        str& response, str& encoding, bool& show);
bool js_hook_model_sip(const str& mac, const str& vendor_parameter, const str& model_parameter,
                       const str& version_parameter, str& vendor, str& model, str& version, str& url, bool& notify,
                       bool& contact);
// The built-in keys of a phone model: system.getButtons (vendor, model, true)
// of "model.js", its text answer (a key list text); empty when the script, its
// function or its call fails (only a missing context is logged).
str js_get_buttons(const str& vendor, const str& model);
// The vendors and models "model.js" knows (system.getVendorAndModels), for
// the button-template REST resource's "all" list; empty on any failure.
str js_get_vendor_and_models();
// system.oldModelName (vendor, model) of "upgrade.js", called untested: the
// legacy model name, empty when there is none or the call fails.
str js_old_model_name(const str& vendor, const str& model);
// system.upgradeButtons (vendor, model, buttons, users) of "upgrade.js" (with
// "model.js" loaded), called untested: buttons is the JSON object of the
// legacy keys by number, users names every account of the tenant with its
// type. The bytes of a string or buffer answer; empty otherwise.
str js_upgrade_buttons(int tenant, const str& buttons, const str& vendor, const str& model);

// The Event text of the check-sync notice for a phone of this user agent
// ("checksync.js", system.checksync); empty when the script, its function or
// its call fails.
str js_check_sync(const str& user_agent, bool reboot);
// The image bytes system.qrcode of "qrcode.js" makes of the text at that size
// (a string or a buffer); empty when the script, its function or its call fails.
str js_qrcode(const str& text, int size);
void js_hook_rps(const str& command, const str& mac, const str& domain, int http_port, int https_port,
                 const str& vendor);

// system.bill of "billing.js" with one object: "id" the account (a waiting
// request's connection id), "domain" the tenant's name, "action", "json" (when
// not empty) and "callback" the native js_bill_reply. False when the script
// did not take the request: no context, no such function, or a throw before
// any callback; the caller then answers it.
bool js_bill_account(int account, int tenant, const str& action, const str& json);
// The provider script_bill_invoice: system.bill of "billing.js" with the invoice
// object; empty when it was called, else why not.
str js_bill_invoice(const str& invoice, bool api);
// A native of (connection id, code, text): code 200 answers the open
// connection 200 "Ok" with the text as JSON, any other code with a bare 404;
// nothing without such a connection.
int js_bill_reply(duk_context* ctx);

// Pushes the bound reply function for the connection; the protected call's
// result code is returned. Runs inside a protected call of the context.
int js_push_http_reply_callback(duk_context* ctx, int connection);
// Push system.bind(native, connection): resolve(value) answers the waiting
// request 200 with the value as JSON ("true" for a value that JSON cannot
// hold), reject(status) with a bare error reply (400 when no number). Both do
// nothing once the connection has gone. The protected call's result code is
// returned; run inside a protected call of the context.
int js_bind_request_resolve(duk_context* ctx, int connection);
int js_bind_request_reject(duk_context* ctx, int connection);
// A native of (connection id, text): sends the text as the connection's JSON
// reply when the connection still exists; other arguments do nothing.
int js_reply_json(duk_context* ctx);

// A finished call's record to the global "cdr" event of system.emit, then to
// `oncdr` of each integration of the tenant active for its extensions.
void js_hook_cdr(int tenant, int cdr_row);
// The provider script_emit_cdr: the record's tenant is its own column.
void script_cdr_emit(int cdr_row);

class http_headers;
// A request to the tenant whose first path word is the integration's prefix,
// to its `onhttp` (request, reply callback); answered 404 at once when no
// function of the script is left to answer it.
void js_hook_onhttp(int tenant, const str& identifier, int connection, const str& method, const str& scheme,
                    const str& url, const str& body, const http_headers& headers);

// A POST of the integrations REST resources to `onfrontend` (request, reply
// callback) of the tenant's context of the integration; account 0 for the
// tenant resource. False when no answer will come: no context, no such
// function, or an error before anything was answered.
bool js_hook_onfrontend(int tenant, int account, const str& identifier, int connection, const str& body);

// system.emit (name, {user, domain, authdata}) for an OAuth code an account stored.
void js_hook_oauth_code(const str& name, int account, int tenant, const str& value);
// system.emit (name, {user, domain, data}) for a softphone setting an administrator wrote.
void js_emit_softphone_setting(const str& name, int account, int tenant, const str& value);
// system.emit ("guest-login", {id, data}) for a waiting guest-login request;
// the script answers it with system.guestLoginCallback. The REST resource
// /rest/system/guestlogin calls it and sends nothing itself.
void js_emit_guest_login(const str& name, int connection, const str& body);

struct dialog_info;
// system.emit ("dialog", {version, domain, user, state}) when a script listens
// for dialog events (system.events.dialog).
void js_emit_dialog_state(int tenant, int account, const dialog_info& info);

// system.lookup of "lookup.js" for an inbound trunk call (tenant name,
// provider, request object, call attributes, answer native); true only when
// it returned the boolean true and will answer through js_lookup_result.
bool js_caller_id_lookup(int tenant, const str& attributes, const str& provider, const str& uri, const str& from_name,
                         const str& ani, const str& to_name, const str& did);
// The answer native: (call attributes, answer object) routes the call on.
int js_lookup_result(duk_context* ctx);

// ---- questions and services of the global context ----

// system.createDNS of "autodns.js" ({id, wildcard, ip4, ip6, system},
// js_create_dns_result): the script names the new tenant later. False when the
// script could not take the request (no context, file or function, or an error
// before its callback answered), so nothing will answer.
bool js_create_dns(int connection, const str& wildcard, const str& ip4, const str& ip6, bool system);
// (connection id, name): creates the tenant of that name and answers the
// connection {"name":..} or {"error":<domain_create's word>}.
int js_create_dns_result(duk_context* ctx);
// system.getAcdInfo of "stats.js" ({id, user, domain, data}, js_reply_json):
// false when the script could not take the question (no context, file or
// function, or an error before its callback answered), so nothing will answer.
bool js_acd_info(int connection, int account, int tenant, const str& query);
// system.timezones of "timezones.js" (parameter, the zone's values): the text
// answer, empty otherwise.
str js_timezone_text(const str& parameter, const str& address, const str& zone);
// system.parseSamlResponse of "saml.js" as JSON text; empty when it threw.
str js_saml_parse(const str& response);
// system.pbxInit of "pbxinit.js", once at start-up.
void js_pbx_init();
// system.createDefaultAddress of "pbxinit.js" (sys_wildcard); its answer is dropped.
void js_create_default_address();

// system.transcribe of "transcribe.js" (id, key, samples as a Uint8Array, cut,
// language, country, js_transcribe_result); true when the call ran.
bool js_transcribe(int message, const str& key, const str& audio, bool cut, const str& language, const str& country);
// (message id, text): the waiting message goes out with its transcript.
int js_transcribe_result(duk_context* ctx);
// system.analyze with a batch of a call's audio (the WAV image, handed over in
// its header pieces and samples) and, at the call's end, its record.
void js_analyze_audio(int tenant, const str& call, const str& number, const str& call_id, uint64_t start_us,
                      const str& wav);
void js_analyze_finalize(int tenant, const str& call, int record);
// system.speech in the context ({type, name, keep, file[, lang, text],
// callback}); true when the script took the request. Only the file asked for
// here may be written by the result.
bool js_load_speech(duk_context* ctx, const str& type, const str& name, const str& file, const str& text,
                    const str& language, bool keep);
// ({name, file, content, keep}): a pending request's audio, brought to 8 kHz,
// is stored and handed to the audio cache; anything else hands empty audio.
int js_speech_result(duk_context* ctx);

// The emergency-location script "eani.js", used while location_provider is set.
// system.eani (tenant name, account name, the last number normalised); a plain
// ANI only while no emergency number stands above it.
void js_hook_eani_change(int tenant, int account, const str& numbers, bool is_eani);
// Every tenant's and active extension's number to the script.
void js_eani_sync();
// system.location ({operation, domain[, resolve, reject], ...}); runs whatever
// location_provider holds. Connection 0: no waiting request. True when
// system.location was called, so that its resolve or reject may answer.
bool js_location_change(int tenant, const str& operation, int location, int account, int connection);
// The stored EPID, or system.epid's string answer (answered tells which).
str js_epid(int tenant, int account, bool& answered);

// The policy test before each SMS; sends the welcome message when it is due.
bool sms_policy_permits(int tenant, int policy, const str& from, const str& name, const str& to, const str& text,
                        const str& content_type);
// system.sms.send of "sms.js" after the policy test.
void js_send_sms_text(int tenant, const str& from, const str& name, const str& to, const str& text);
void js_send_sms_message(int tenant, const str& from, const str& name, const str& to, const str& text,
                         const str& content_type, const str& data, const str& url, const str& filename);
void js_send_sms_wav_file(int tenant, const str& from, const str& name, const str& to, const str& text,
                          const str& wav);

// The hotel script "pms.js": system.pms (tenant, kind, event[, reply]), only
// for a tenant whose uhll_type names neither built-in link.
bool pms_script_active(int tenant);
// Loads "cloudbeds.js" and "pms.js" for such a tenant.
void js_pms_init(int tenant);
void js_pms_wakeup(int tenant, int account, const str& time);
struct pms_charge;
void js_pms_charge_run(const pms_charge& charge);
void js_pms_dnd(int tenant, int account, bool on, const str& reason);
void js_pms_maid(int tenant, int account, const str& code);
void js_pms_emergency(int tenant, int account, const std::map<str, str>& variables);
// A PMS request to the tenant's prefix; answered 404 at once when no script
// function is left to answer it.
void js_pms_web(int tenant, const str& method, const str& scheme, const str& url, const str& body,
                const http_headers& headers, int connection);

// system.emails.acdstat of "emails.js" (tenant, queue ids in ascending order,
// recipients, days, period name); nothing for no queue. An empty period is
// named from the days: "day" below 3, "week" below 21, "month" below 61,
// else "quarter".
void js_email_acd_statistics(int tenant, const int_set& queues, const str& recipients, int days, const str& period);
// system.emails.performance of "emails.js".
void js_email_performance();
// A phone XML application's request below "app/" and what the script answers.
struct xml_app_request {
    int tenant = 0, account = 0, device = 0;
    str method, base, path, body, content_type;
};
struct xml_app_answer {
    int code = 500;
    str explanation, content_type, body;
};
// system.app of "app.js" with the request object; the answer is 500 with
// empty texts unless the script answered an object.
void js_xml_app_run(const xml_app_request& request, xml_app_answer& answer);

// What an SMS gateway's request is answered.
struct sms_script_answer {
    int code = 200;
    str explanation, type, content;
};
// A gateway's request to its SMS prefix: system.sms.recv of "sms.js" (method,
// path, tenant, provider, policy, body, js_sms_received). The answer is 200
// "Ok" "application/json" "true" unless the script's object says otherwise;
// the caller's presets stay without a context.
void js_sms_receive(int tenant, int provider, int policy, const str& method, const str& path, const str& body,
                    sms_script_answer& answer);
// ({from, to, name, content, text, content-type, domain, policy}): an MMS for
// content, an SMS for text, both for both.
int js_sms_received(duk_context* ctx);

// Natives of the system object that use the system's services: e-mail on a
// tenant's behalf, the web files as the web server serves them, the web
// address of a tenant, and the machine's own addresses.
#pragma once
#include "core/registry.h"

class str;

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

// The web file store's text of a file for a tenant and account (0: none): the
// account's copy, the tenant's, the system's, else the built-in file; empty
// for a name that is no safe file name. Registered by the web server.
extern provider<str(const str& name, int tenant, int account)> script_web_file;

// email({to, subject, body, html, domain, attachments}): one message to the
// address from the tenant's sender (a tenant's script: its own tenant; a
// system script: the tenant domain names, else the system), text or with html
// set HTML, with attachments [{name, type, content}]; true when it went to the
// mail queue.
duk_ret_t js_email(duk_context* ctx);
// getPage(name, tenant, account): the web file as the tenant and account get
// it.
duk_ret_t js_get_page(duk_context* ctx);
// pbxAddress(tenant): the base URL ("https://host:port") of the web
// interface for the tenant (the system without one).
duk_ret_t js_pbx_address(duk_context* ctx);
// getIP(address): the machine's own address towards the address; undefined
// when there is none or the address is not one.
duk_ret_t js_get_ip(duk_context* ctx);
// macInfo(): the machine's MAC addresses, 12 upper-case hex digits each,
// blank-separated; system scripts only.
duk_ret_t js_mac_info(duk_context* ctx);

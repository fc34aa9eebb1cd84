// The SOAP management requests on accounts: accounts of every type created,
// changed and deleted by tenant, type and name, and extensions and paging
// groups by their own requests (one parameter at a time, reset, credit).
#pragma once

class str;
class web_session;

// The caller's session names who made a change in the activity log.
str soap_create_account(web_session& session, const str& content);
str soap_modify_account(web_session& session, const str& content);
str soap_delete_account(const str& content);

str soap_set_extension_parameter(web_session& session, const str& content);
str soap_reset_extension_parameter(web_session& session, const str& content);
str soap_create_extension(web_session& session, const str& content);
str soap_delete_extension(const str& content);
str soap_create_paging(web_session& session, const str& content);
str soap_delete_paging(const str& content);

// Who a REST request acts as: root, system administrator, tenant
// administrator or user, by the connection's web session or by the Basic
// credentials of the request itself. The checks send and log nothing.
#pragma once

class http_request;
class str;
struct rest_call;
struct rest_level;

bool address_list_allows(const str& list, const str& raw_address);
bool client_adr_allowed(http_request& connection, const str& list);
// Runs after every successful check; always true.
bool note_authorised(http_request& connection);

// The caller's level toward the tenant (0: the system), as the dispatcher
// hands it to a handler in its request record.
rest_level rest_level_of(http_request& connection, int tenant);

// The connection's own questions, for a tenant other than a request's or
// outside a REST request (a WebSocket's binding): the rules of the request
// record over a level found for the question.
// Whether the caller of a request's head (its Basic credentials or its
// cookie's session) is a system administrator by the rules a REST request
// of his would be judged by: asked before the body comes.
bool rest_head_system_admin(http_request& connection, const str& head);
bool rest_check_root(http_request& connection, bool need_password);
bool rest_check_system_admin(http_request& connection, const str& type);
bool rest_check_tenant_admin(http_request& connection, int tenant);
bool rest_check_user(http_request& connection, int account);

// The caller may act for the user, and the user's groups grant "acd" toward
// the group of his tenant.
bool rest_check_group_permission(const rest_call& call, int user, int group);
// The caller may act for the user, and the user works with the queue: its
// all_agents list names him, with pools also one of its pool lists, or one of
// his groups grants "acd" toward it.
enum class group_pools { left_out, included };
bool rest_check_group_member(const rest_call& call, int user, int group, group_pools pools);
// The ACD of the user's tenant that the name gives, when the caller may act
// for the user and the user works with it (its pools included); 0 otherwise.
int rest_member_queue(const rest_call& call, int user, const str& name);

bool no_second_factor_root();
bool no_second_factor_admin(int row);
bool no_second_factor_domain(int row);

// The user name and password of the request's Basic credentials (scheme not
// examined); false when the request has no Authorization header.
bool basic_credentials(const str& head, str& user, str& password);
// The tenant whose administrator the request's Basic credentials are (what
// "self" names for them); 0 for none, for root and system administrators,
// and for credentials that several tenants' administrators share unless the
// request's host names one of those tenants.
int rest_basic_tenant(http_request& connection);
// Whether the request's Basic credentials are those of the administrators of
// several tenants and its host names none of them, so that "self" names no
// one tenant (the refusal says so rather than answering an empty 404).
bool rest_basic_tenant_ambiguous(http_request& connection);
// Who the change log names for a request with Basic credentials, in the form
// a session of the same administrator has: root's and a system
// administrator's name, "[name@tenant]" for a tenant administrator; empty
// when the credentials are nobody's.
str rest_basic_login_name(http_request& connection);
// One failed sign-in of the client's address (the address alone: a new
// connection per guess must not start a new count), for the sign-in block.
void rest_count_failed_attempt(http_request& connection);

// /rest/system/mongodb: the state of every MongoDB client, and a system
// administrator's connect, close, insert and removal of one.
#pragma once

class http_request;
class str;

void rest_system_mongodb(http_request& connection, const str& method, const str& body, const str& query);

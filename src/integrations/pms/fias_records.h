// FIAS records on a hotel link: a two-letter record type and two-letter field
// ids, "|" after each. Builds and reads them and turns the PMS's guest, room
// and wake-up records into room actions.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>

struct pms_connection;
struct local_time_fields;

// Two-digit year, month, day; and hours, minutes, seconds.
void pms_date_time_text(const local_time_fields& local, str& date, str& time);
// The tenant's current date and time as those texts.
void pms_now_text(int tenant, str& date, str& time);

// Fields in ascending order of their ids; values lose the bytes that would end
// a field or a record. An empty map gives an empty text.
str fias_record(const str& type, const std::map<str, str>& fields);
str fias_stamped_record(int tenant, const str& type);
str fias_field(const str& record, const str& id);
void fias_receive(pms_connection& link, const str& record);

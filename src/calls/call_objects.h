// The call objects' records and their log and hang-up as every area reaches
// them (config/call_hooks.h), in one include for the call applications.
#pragma once
#include "calls/call_records.h"
#include "config/call_hooks.h"

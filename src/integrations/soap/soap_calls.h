// The SOAP management request that moves an account's current call to
// another destination through the transfer that serves REFER and CSTA.
#pragma once

class str;

str soap_refer_call(const str& content);

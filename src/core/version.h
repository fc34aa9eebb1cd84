// The program's version and build texts: what --version prints, the start-up
// line logs and the start notice names, and what the User-Agent and Server
// texts of every protocol carry, so every area may read them.
#pragma once

class str;

// "70.2.1"
str version_string();
// The build date as "Oct  2 2025" (day padded with a blank to two characters).
str build_date_string();
// The build time as "15:47:07".
str build_time_string();

// The program's version text.
#pragma once
inline constexpr const char* quilm_version = "0.1.0";

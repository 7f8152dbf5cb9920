// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT"). Any thread.
#pragma once

#include <ctime>
#include <string>

// The IMF-fixdate of the time; day and month names never come from the process locale.
std::string NROHTTPDate(std::time_t time);

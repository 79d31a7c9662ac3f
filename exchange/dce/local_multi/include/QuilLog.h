#pragma once

// Lines of the interface object begin "[file:line] [function] "; the prefix is
// joined to the caller's literal at compile time so that the logger's printf
// format check sees the whole format.
#define QUIL_LOG(logServer, level, fmt, ...) \
    (logServer).WriteLog((level), "[%s:%d] [%s] " fmt, __FILE__, __LINE__, __FUNCTION__, ##__VA_ARGS__)

// The same, naming `function` instead of the enclosing one: for helpers whose
// lines belong to the operation they serve (_MdHandler, _ParseDmqp, ...).
#define QUIL_LOG_AS(logServer, level, function, fmt, ...) \
    (logServer).WriteLog((level), "[%s:%d] [%s] " fmt, __FILE__, __LINE__, function, ##__VA_ARGS__)

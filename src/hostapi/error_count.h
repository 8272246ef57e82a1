#pragma once

// How many error messages (level 8 "Error" and 9 "Fatal Error") the engine has reported since it
// was loaded, whether it showed them, sent them through the host or held them back. The engine
// shows its messages itself (or through the host's suite), so a host that must know whether a
// call went wrong reads the count before the call and after it.

#include <cstdint>

typedef uint64_t (*get_error_message_count_fn)();

#define ERROR_MESSAGE_COUNT_SYMBOL "get_error_message_count"

// The exported count of the engine's error messages: a host that cannot see the messages
// themselves learns from it that a render reported one.

#include "host/error_count.h"
#include "runtime/messages.h"

CORVID_EXPORT uint64_t get_error_message_count()
{
    return reported_error_count();
}

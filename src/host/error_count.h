#pragma once

// The exported count of error messages (see hostapi/error_count.h).

#include "hostapi/error_count.h"
#include "runtime/export.h"

CORVID_EXPORT uint64_t get_error_message_count();

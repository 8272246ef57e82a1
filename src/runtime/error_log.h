#pragma once

// The timestamped error log "q_error_log.txt" in the configuration directory, with one previous
// generation kept as "q_error_log.txt.bak" once the log passes 20480 bytes.

enum {
    ERROR_LOG_MAX_BYTES = 20480,
    ERROR_LOG_MAX_TEXT = 4056,
    ERROR_LOG_BURST_SECONDS = 60,
};

// Appends one message line and counts it for the burst rule of the message handler.
void append_error_log(const char *text);

// Number of messages since the last pause of more than 60 seconds.
int error_log_burst_count();

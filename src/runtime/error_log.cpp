#include "runtime/error_log.h"

#include "platform/clock.h"
#include "runtime/config_dir.h"
#include "runtime/runtime_state.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

void append_error_log(const char *text)
{
    if (!text)
        text = "";
    runtime_globals &rt = runtime_state;
    // Several threads may report at once; one line at a time keeps lines whole.
    std::lock_guard<std::mutex> lock(rt.error_log_mutex);

    // Whole seconds, as the calendar clock counts them: a pause is measured between them.
    double now = std::floor(platform_now_seconds());
    if (now - rt.previous_message_time > (double)ERROR_LOG_BURST_SECONDS)
        rt.burst_count.store(0);
    rt.previous_message_time = now;

    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
        --length;
    if (length > ERROR_LOG_MAX_TEXT)
        length = ERROR_LOG_MAX_TEXT;

    time_t seconds = (time_t)now;
    struct tm local{};
    char date[64] = "";
    if (localtime_r(&seconds, &local))
        std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &local);

    char line[4096];
    std::snprintf(line, sizeof line, "%s: %.*s\n", date, (int)length, text);

    char path[1200];
    std::snprintf(path, sizeof path, "%s/%s", lookup_config_dir(), "q_error_log.txt");
    struct stat st{};
    if (stat(path, &st) == 0 && st.st_size > ERROR_LOG_MAX_BYTES) {
        char backup[1200];
        std::snprintf(backup, sizeof backup, "%s/%s.bak", lookup_config_dir(), "q_error_log.txt");
        std::remove(backup);
        if (std::rename(path, backup) != 0)
            std::remove(path);
    }

    FILE *f = std::fopen(path, "a");
    if (f) {
        std::fputs(line, f);
        std::fclose(f);
    }
    rt.burst_count.fetch_add(1);
}

int error_log_burst_count()
{
    return runtime_state.burst_count.load();
}

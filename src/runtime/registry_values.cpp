/*
 * Reads and writes per-user integers under a product key built by format_registry_key_path. It
 * also computes Julian day numbers for dates and forwards the render-farm host test.
 */
#include "runtime/registry_values.h"

#include "platform/registry.h"
#include "runtime/config_dir.h"
#include "runtime/host_link.h"
#include "runtime/messages.h"

#include <cerrno>
#include <ctime>

int get_any_registry_int(const char *value_name)
{
    // A missing name gives 0, the same answer as a missing or unreadable value.
    if (!value_name || !*value_name) {
        report_message(MSG_ERROR, "get_any_registry_int: no key/valuename!");
        return 0;
    }
    char key[REGISTRY_KEY_PATH_SIZE];
    format_registry_key_path(nullptr, nullptr, key);
    uint32_t value = 0;
    if (registry_get_dword(REGISTRY_USER, key, value_name, &value) != 0)
        return 0;
    return (int)value;
}

void format_product_registry_key(const char *value_name, int value)
{
    char key[REGISTRY_KEY_PATH_SIZE];
    format_registry_key_path(nullptr, nullptr, key);
    // set_registry_int's error code is dropped here.
    set_registry_int(key, value_name, value);
}

bool replace_registry_int_if(const char *value_name, int value, bool (*due)(int stored, int value))
{
    char key[REGISTRY_KEY_PATH_SIZE];
    format_registry_key_path(nullptr, nullptr, key);
    bool was_due = false;
    registry_update_dword(REGISTRY_USER, key, value_name, [&](uint32_t stored, uint32_t &next) {
        // due decides whether value replaces stored; was_due carries that answer out of the
        // callback and stays false if the callback never runs.
        was_due = due((int)stored, value);
        next = (uint32_t)value;
        return was_due;
    });
    return was_due;
}

int set_registry_int(const char *key_path, const char *value_name, int value)
{
    if (!value_name || !*value_name || !key_path || !*key_path) {
        report_message(MSG_ERROR, "set_registry_int: no product/version!");
        return EINVAL;
    }
    // The store creates its files owner read/write only; nothing is opened to other users.
    return registry_set_dword(REGISTRY_USER, key_path, value_name, (uint32_t)value);
}

int grant_world_access(const char *path)
{
    (void)path;
    return 1;
}

int julian_day_number(int year, int month, int day)
{
    // Fliegel and Van Flandern, integer arithmetic.
    long y = year, m = month, d = day;
    // Integer division truncates, so (m - 14) / 12 is -1 for January and February and 0 otherwise,
    // which counts those months in the previous year. E.g. 2000-01-01 gives 2483334 + 336 - 51 + 1
    // - 32075 = 2451545.
    long jd = (1461 * (y + 4800 + (m - 14) / 12)) / 4 + (367 * (m - 2 - 12 * ((m - 14) / 12))) / 12 -
              (3 * ((y + 4900 + (m - 14) / 12) / 100)) / 4 + d - 32075;
    return (int)jd;
}

int julian_day_today()
{
    time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0.
    return julian_day_number(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

int is_render_farm_host()
{
    return host_is_render_farm();
}

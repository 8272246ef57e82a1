#include "runtime/host_link.h"

#include "runtime/messages.h"

// Until the host interface's record is wired in there is never a current Globals record.
int show_message_through_host(int level, const char *text)
{
    (void)level;
    (void)text;
    return 1;
}

int ask_host_abort()
{
    report_message(8, "Missing Globals in ae_check_abort!\n");
    return 0;
}

void apply_forced_pixel_aspect_ratio(double ratio)
{
    (void)ratio;
}

int host_is_render_farm()
{
    return 0;
}

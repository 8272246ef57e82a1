/* Loaded into an installed program with LD_PRELOAD: writes the configuration directory that the
 * program's own exported get_config_dir finds to the file CORVID_PROBE_OUT names, before the
 * program runs. kestrel shows its directory nowhere else. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void write_config_dir(void)
{
    const char *out = getenv("CORVID_PROBE_OUT");
    const char *(*get_config_dir)(void) = (const char *(*)(void))dlsym(RTLD_DEFAULT, "get_config_dir");
    FILE *f = out ? fopen(out, "w") : NULL;
    if (!f)
        return;
    fputs(get_config_dir ? get_config_dir() : "(no get_config_dir)", f);
    fclose(f);
}

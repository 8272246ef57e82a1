// corvid: the custom-effect installer's console entry point.
#include <cstdio>

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "usage: corvid [-v] [-o old-names-file]\n");
    return 0;
}

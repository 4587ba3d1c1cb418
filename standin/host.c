/* Stand-in for Oracle's recovery manager: loads libvdxora.so the way the
 * recovery manager does (dlopen, RTLD_NOW | RTLD_LOCAL), looks its entries up
 * with dlsym and drives them through scenarios. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void usage(void) {
    fprintf(stderr, "usage: vdx-host --library PATH [--home DIR] SCENARIO\n"
                    "scenarios: startup\n");
    exit(2);
}

int main(int argc, char **argv) {
    const char *lib = NULL, *scenario = NULL;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--library") == 0 && i + 1 < argc)
            lib = argv[++i];
        else if (strcmp(argv[i], "--home") == 0 && i + 1 < argc)
            i++;
        else if (argv[i][0] != '-')
            scenario = argv[i];
        else
            usage();
    }
    if (!lib || !scenario)
        usage();
    void *h = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fprintf(stderr, "vdx-host: %s\n", dlerror());
        return 1;
    }
    if (strcmp(scenario, "startup") == 0) {
        printf("vdx-host: loaded %s\n", lib);
        dlclose(h);
        return 0;
    }
    usage();
    return 2;
}

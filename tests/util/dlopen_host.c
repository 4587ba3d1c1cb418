/* Loads libvdxora.so the way a host does (dlopen) and checks that the names
 * the library shares with the C library (dprintf, setreuid, mkstemp) reach
 * the C library from the host and the library's own definitions from inside
 * the library. Usage: dlopen_host LIBRARY TMPDIR */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static int failures;

#define CHECK(cond, ...)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "FAILED: " __VA_ARGS__);                                               \
            fputc('\n', stderr);                                                                   \
            failures++;                                                                            \
        }                                                                                          \
    } while (0)

/* Reads everything from fd into buf. */
static void slurp(int fd, char *buf, size_t size) {
    size_t n = 0;
    ssize_t r;
    while (n + 1 < size && (r = read(fd, buf + n, size - 1 - n)) > 0)
        n += (size_t)r;
    buf[n] = '\0';
}

/* One initialiser per run: a sanitizer build may keep the library loaded
 * across dlclose, and with it the areas of the first run. */
static void *host_init1(void (**clean)(void *)) {
    (void)clean;
    return calloc(1, 16);
}
static void *host_init2(void (**clean)(void *)) {
    (void)clean;
    return calloc(1, 32);
}

typedef int (*level_printf_t)(int, const char *, ...);

/* Whether the symbol lies in the same object as the known one. */
static int same_object(void *sym, void *known) {
    Dl_info a, b;
    if (!sym || !dladdr(sym, &a) || !dladdr(known, &b))
        return 0;
    return a.dli_fbase == b.dli_fbase;
}

static void run(const char *lib, int mode, const char *tmp) {
    void *h = dlopen(lib, mode);
    if (!h) {
        fprintf(stderr, "FAILED: dlopen: %s\n", dlerror());
        failures++;
        return;
    }
    void (*set_debug)(int) = (void (*)(int))dlsym(h, "liblvars_set_debug");
    void *(*get_area)(void *(*)(void (**)(void *))) =
        (void *(*)(void *(*)(void (**)(void *))))dlsym(h, "P_GetDataAreaPtr");
    level_printf_t lib_dprintf = (level_printf_t)dlsym(h, "dprintf");
    CHECK(set_debug && get_area && lib_dprintf, "library entries not found");
    if (!set_debug || !get_area || !lib_dprintf) {
        dlclose(h);
        return;
    }

    /* The host's dprintf is the C library's: it writes to a descriptor. */
    int p[2];
    if (pipe(p) != 0)
        return;
    CHECK(dprintf(p[1], "host %d\n", 42) == 8, "host dprintf result");
    close(p[1]);
    char buf[512];
    slurp(p[0], buf, sizeof buf);
    close(p[0]);
    CHECK(strcmp(buf, "host 42\n") == 0, "host dprintf wrote \"%s\"", buf);
    CHECK((void *)lib_dprintf != (void *)&dprintf, "host dprintf bound to the library");
    CHECK(dlsym(RTLD_DEFAULT, "dprintf") != (void *)lib_dprintf, "global dprintf is the library's");

    /* The library prints through its own dprintf (level, format): on
     * standard error, only up to the debug level. */
    char path[4096];
    snprintf(path, sizeof path, "%s/dlopen_err.XXXXXX", tmp);
    int fd = mkstemp(path);
    CHECK(fd >= 0, "host mkstemp failed: %s", strerror(errno));
    if (fd < 0) {
        dlclose(h);
        return;
    }
    CHECK(strstr(path, "XXXXXX") == NULL, "host mkstemp left the template: %s", path);
    struct stat st;
    CHECK(fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600,
          "host mkstemp made no private file");
    unlink(path);
    fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);
    set_debug(3);
    get_area(mode & RTLD_GLOBAL ? host_init2 : host_init1);
    lib_dprintf(0, "direct %d\n", 7);
    lib_dprintf(4, "above the level\n");
    set_debug(0);
    lib_dprintf(1, "debug off\n");
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    lseek(fd, 0, SEEK_SET);
    slurp(fd, buf, sizeof buf);
    close(fd);
    CHECK(strstr(buf, "varp: creating a new varp, count is ") != NULL,
          "library debug line missing (mode %d): \"%s\"", mode, buf);
    CHECK(strstr(buf, "Diagnostic: direct 7\n") != NULL, "library dprintf(0) missing: \"%s\"", buf);
    CHECK(strstr(buf, "above the level") == NULL && strstr(buf, "debug off") == NULL,
          "library printed above its level: \"%s\"", buf);

    /* setreuid: the host's is the C library's, which changes the real id. */
    void *lib_setreuid = dlsym(h, "setreuid");
    CHECK(lib_setreuid != NULL, "library setreuid not exported");
    CHECK(lib_setreuid != (void *)&setreuid, "host setreuid bound to the library");
    if (geteuid() == 0) {
        pid_t pid = fork();
        if (pid == 0) {
            /* The library's form would only set the effective id. */
            if (setreuid(1000, 1000) != 0)
                _exit(2);
            _exit(getuid() == 1000 && geteuid() == 1000 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0,
              "host setreuid did not change the real id");
    }
    CHECK(same_object(lib_setreuid, (void *)get_area), "setreuid is not the library's own");
    CHECK(same_object((void *)lib_dprintf, (void *)get_area), "dprintf is not the library's own");
    CHECK(!same_object((void *)&dprintf, (void *)get_area), "host dprintf is the library's");
    CHECK(!same_object((void *)&setreuid, (void *)get_area), "host setreuid is the library's");
    /* mkstemp, where the library defines one of its own. */
    void *lib_mkstemp = dlsym(h, "mkstemp");
    if (same_object(lib_mkstemp, (void *)get_area))
        CHECK(lib_mkstemp != (void *)&mkstemp, "host mkstemp bound to the library");
    /* Start-up through the loaded library, with the application directory
     * under the test tree (find_appdir puts "/" before the name). */
    void (*lib_ztinit)(const char *) = (void (*)(const char *))dlsym(h, "ztinit");
    int (*lib_done)(void) = (int (*)(void))dlsym(h, "ztinit_done");
    CHECK(lib_ztinit && lib_done, "start-up entries not found");
    if (lib_ztinit && lib_done) {
        lib_ztinit(tmp[0] == '/' ? tmp + 1 : tmp);
        CHECK(lib_done() == 1, "start-up not done");
    }
    dlclose(h);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: dlopen_host LIBRARY TMPDIR\n");
        return 2;
    }
    run(argv[1], RTLD_NOW | RTLD_LOCAL, argv[2]);
    run(argv[1], RTLD_NOW | RTLD_GLOBAL, argv[2]);
    if (failures)
        return 1;
    printf("dlopen_host: the host's and the library's names stay apart\n");
    return 0;
}

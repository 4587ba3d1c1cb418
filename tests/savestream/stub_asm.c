/* Stand-in for an external module program in the tests (no part of the
 * library): records its arguments, the ASMINHERIT value and its standard
 * input under $STUB_DIR, writes the file $STUB_STREAM to its standard output,
 * then exits with $STUB_EXIT or kills itself with $STUB_SIGNAL. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void copy(FILE *in, FILE *out) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        fwrite(buf, 1, n, out);
}

int main(int argc, char **argv) {
    const char *dir = getenv("STUB_DIR");
    const char *base = strrchr(argv[0], '/');
    base = base != NULL ? base + 1 : argv[0];
    char path[4096];
    if (dir != NULL) {
        snprintf(path, sizeof path, "%s/%s.%d.argv", dir, base, (int)getpid());
        FILE *f = fopen(path, "w");
        if (f != NULL) {
            for (int i = 1; i < argc; ++i)
                fprintf(f, "%s\n", argv[i]);
            const char *inherit = getenv("ASMINHERIT");
            fprintf(f, "ASMINHERIT=%s\n", inherit != NULL ? inherit : "(none)");
            fclose(f);
        }
    }
    const char *stream = getenv("STUB_STREAM");
    if (stream != NULL && *stream != '\0') {
        FILE *f = fopen(stream, "rb");
        if (f != NULL) {
            copy(f, stdout);
            fclose(f);
        }
        fflush(stdout);
    }
    int recovering = 0;
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "-r") == 0 || strcmp(argv[i], "-c") == 0)
            recovering = 1;
    if (recovering && dir != NULL) {
        snprintf(path, sizeof path, "%s/%s.%d.stdin", dir, base, (int)getpid());
        FILE *f = fopen(path, "wb");
        if (f != NULL) {
            copy(stdin, f);
            fclose(f);
        }
        snprintf(path, sizeof path, "%s/%s.%d.done", dir, base, (int)getpid());
        FILE *d = fopen(path, "w");
        if (d != NULL)
            fclose(d);
    }
    const char *sig = getenv("STUB_SIGNAL");
    if (sig != NULL && *sig != '\0')
        kill(getpid(), atoi(sig));
    const char *code = getenv("STUB_EXIT");
    return code != NULL ? atoi(code) : 0;
}

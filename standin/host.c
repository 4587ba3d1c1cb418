/* Stand-in for Oracle's recovery manager: loads libvdxora.so the way the
 * recovery manager does (dlopen, RTLD_NOW | RTLD_LOCAL), looks its entries up
 * with dlsym and drives them through scenarios. Each scenario runs in a
 * process of its own, since the library keeps its state per process.
 *
 * A scenario is a function of the table below; it checks what the library
 * hands back and reports every mismatch. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sbt/sbt.h"

/* Working state of one scenario process. main fills libpath and home, run_one copies the struct
   into the child, and load() then fills lib and trace there. The parent's copy keeps lib NULL and
   failures 0, so the next scenario starts fresh. */
struct host {
    void *lib;
    const char *libpath;
    char home[1024];
    /* Built by load() from home and the process id; larger than home so that the added file name
       fits. */
    char trace[1200];
    /* Mismatches counted in this process. The number itself does not reach the parent, which sees
       the child's exit status. */
    int failures;
};

/* Label put before messages. It holds a pointer, not a copy, so it must point at storage that
   outlives the scenario: the table's names, or the static buffer of a pair child. */
static const char *current = "";

/* Records a mismatch but does not stop the scenario. Callers return or jump to their clean-up
   themselves when the later steps would make no sense. */
static void fail(struct host *h, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "vdx-host: %s: FAILED: ", current);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    h->failures++;
}

/* Goes to buffered stdout, unlike fail(). A child ends with _exit, which does not flush stdio, so
   the text depends on the fflush(NULL) before it. */
static void note(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    printf("vdx-host: %s: ", current);
    vprintf(fmt, ap);
    putchar('\n');
    va_end(ap);
}

/* The condition is evaluated once, and the message arguments after it and only on failure. A call
   in the condition may therefore fill a variable that the message prints, as the small_backup()
   checks do with code. The do/while form makes it one statement, usable under an if without
   braces. */
#define CHECK(h, cond, ...)                                                                        \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fail((h), __VA_ARGS__);                                                                \
    } while (0)

/* Gives NULL after recording the failure. ENTRY takes the prototype from the declaration in sbt.h
   and the address from here, so the host calls through the loaded library and needs no link to it. */
static void *sym(struct host *h, const char *name) {
    void *p = dlsym(h->lib, name);
    if (p == NULL)
        fail(h, "entry %s not found: %s", name, dlerror());
    return p;
}

/* The entries, looked up by name. */
#define ENTRY(h, name) ((__typeof__(name) *)sym((h), #name))

/* Whether the file holds the text. */
static int file_has(const char *path, const char *text) {
    /* A file that cannot be opened counts as not holding the text, so a log that was not written
       fails the check that looks for it. */
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return 0;
    /* Static because 1 MiB is large for a stack. One byte is kept for the terminator strstr needs,
       so the search covers the file's first 1048575 bytes, up to the first zero byte. */
    static char buf[1 << 20];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    return strstr(buf, text) != NULL;
}

/* Must agree with the place the library writes to under the home given in load(); main creates the
   applogs directory before a scenario starts. */
static void errlog_path(struct host *h, char *buf, size_t size) {
    snprintf(buf, size, "%s/applogs/kvn.messages", h->home);
}

/* Walks sbtinit's output list and checks every item the library announces. */
static size_t check_init_items(struct host *h, sbtitem_t *out) {
    /* Order matters as well as content: the scenarios take the function vector as out[3] without
       looking for its type. */
    static const int order[] = {
        SBTINIT_OUT_IDENTITY, SBTINIT_OUT_SBTVERSION, SBTINIT_OUT_MMSTRING,
        SBTINIT_OUT_FPTRS,    SBTINIT_OUT_CTXSIZE,    SBTINIT_OUT_MMSVERSION,
        SBTINIT_OUT_NONE,     SBTINIT_OUT_ZERO,       SBTINIT_END};
    /* Names in slot order; the position in this array is the slot number compared below. */
    static const char *const vector_names[] = {"sbtbackup",  "sbtclose2",  "sbtcommand", "sbtend",
                                               "sbterror",   "sbtinfo2",   "sbtinit2",   "sbtread2",
                                               "sbtremove2", "sbtrestore", "sbtwrite2"};
    /* Stays 0 when there is no list or no usable context size item, which the callers take as a
       reason to stop. */
    size_t ctxsize = 0;
    if (out == NULL) {
        fail(h, "sbtinit gave no output list");
        return 0;
    }
    size_t i = 0;
    for (;; i++) {
        /* Tested before out[i] is read. The expected list has nine entries, so a list without an
           end mark is given up at i = 9 and neither array is read past that. */
        if (i >= sizeof order / sizeof order[0]) {
            fail(h, "output list does not end after %zu items", i);
            break;
        }
        sbtitem_t *it = &out[i];
        /* A wrong type is recorded and the walk goes on; the switch then checks the item by the
           type it really has. */
        CHECK(h, it->type == order[i], "item %zu has type %d, expected %d", i, it->type, order[i]);
        if (it->type == SBTINIT_END)
            break;
        switch (it->type) {
        case SBTINIT_OUT_IDENTITY: {
            sbt_identity_t *id = it->value;
            /* The address of a local is as good as any other pointer here: the function has to
               hand back exactly what it was given. */
            int probe = 0;
            CHECK(h, id != NULL && id->kind == 13, "item 2 is not {13, identity}");
            if (id != NULL && id->identity != NULL)
                CHECK(h, id->identity(&probe) == &probe, "identity function changes its argument");
            break;
        }
        case SBTINIT_OUT_SBTVERSION:
            CHECK(h, it->value && *(unsigned int *)it->value == SBT_VERSION_20,
                  "interface version is not 0x200");
            break;
        case SBTINIT_OUT_MMSTRING:
            CHECK(h, it->value && strcmp(it->value, "YRK v3.0") == 0,
                  "media-management text is not \"YRK v3.0\"");
            note("media management: %s", it->value ? (char *)it->value : "(none)");
            break;
        case SBTINIT_OUT_FPTRS: {
            sbtfptrs_t *v = it->value;
            /* Views the vector as a plain array of function pointers, which relies on its first
               eleven members being such pointers in the order of vector_names. */
            void (**p)(void) = (void (**)(void))v;
            if (v == NULL) {
                fail(h, "no function vector");
                break;
            }
            /* The vector has to hold the very functions the library exports by name. dlsym is
               called directly, so a missing name shows up as a slot mismatch and not as a failure
               of its own. */
            for (size_t k = 0; k < 11; k++)
                CHECK(h, (void *)p[k] == dlsym(h->lib, vector_names[k]),
                      "vector slot %zu is not %s", k, vector_names[k]);
            for (size_t k = 0; k < 10; k++)
                CHECK(h, v->reserved[k] == NULL, "reserved vector slot %zu is set", k);
            break;
        }
        case SBTINIT_OUT_CTXSIZE:
            /* A missing value becomes 0, which fails the check and also tells the caller not to
               allocate a context. */
            ctxsize = it->value ? *(unsigned int *)it->value : 0;
            CHECK(h, ctxsize == SBT_CONTEXT_SIZE, "context size %zu, expected 524", ctxsize);
            break;
        case SBTINIT_OUT_MMSVERSION: {
            char text[32];
            CHECK(h, it->value && *(unsigned int *)it->value == SBT_MMS_VERSION,
                  "module version is not 0x03000000");
            if (it->value) {
                /* The packed number is turned into text by the library's own function, so this
                   checks the number and its formatting together. */
                ENTRY(h, kvn_versionstring)(text, *(unsigned int *)it->value);
                CHECK(h, strcmp(text, "3.0.0.0") == 0, "version text %s", text);
                note("module version %s", text);
            }
            break;
        }
        case SBTINIT_OUT_NONE:
            /* This item must carry no pointer at all, while the next kind must carry a pointer to
               an int that is 0. */
            CHECK(h, it->value == NULL, "item 9 is not empty");
            break;
        case SBTINIT_OUT_ZERO:
            CHECK(h, it->value && *(int *)it->value == 0, "item 10 is not 0");
            break;
        }
    }
    return ctxsize;
}

/* Loads the library and points it at the home directory. */
static int load(struct host *h) {
    /* RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here and
       not in the middle of a scenario. RTLD_LOCAL keeps its symbols out of the global scope, which
       is why lookups go through the handle. */
    h->lib = dlopen(h->libpath, RTLD_NOW | RTLD_LOCAL);
    if (h->lib == NULL) {
        fail(h, "%s", dlerror());
        return -1;
    }
    /* Called ahead of the other entries, so that what they log lands under h->home, where the
       checks look for it. */
    void (*set_home)(const char *) = (void (*)(const char *))sym(h, "clu_set_specified_vdxdir");
    if (set_home != NULL)
        set_home(h->home);
    /* The process id keeps the trace files of scenarios sharing one home apart. */
    snprintf(h->trace, sizeof h->trace, "%s/oracle-%d.trc", h->home, (int)getpid());
    /* Creates the file empty, or empties one left by an earlier process with the same id; stale
       lines could otherwise satisfy a file_has() check. */
    int fd = open(h->trace, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0)
        close(fd);
    return 0;
}

/* Entries called before sbtinit fail with their own codes. */
static void check_uninitialised(struct host *h) {
    /* Has to run between load() and sbtinit in the same process: once sbtinit has run, the
       library's state is no longer the one tested here. */
    sbterr_t err = {0, 0};
    char name[] = "host-piece";
    int rc = ENTRY(h, sbtopen)(&err, name, SBTOPEN_WRITE, 8192, NULL);
    CHECK(h, rc == -1 && err.sbterrcode == 7012, "sbtopen before sbtinit: rc %d code %d", rc,
          err.sbterrcode);
    /* Cleared so that the code seen next comes from sbtwrite and is not the 7012 left by sbtopen. */
    err.sbterrcode = 0;
    rc = ENTRY(h, sbtwrite)(&err, 0, name);
    CHECK(h, rc == -1 && err.sbterrcode == 7044, "sbtwrite before sbtinit: code %d",
          err.sbterrcode);
}

/* Version 2.0: sbtinit with a trace file, sbtinit2 with the interface
 * version, failures reported through sbterror, sbtend. */
static void scenario_startup20(struct host *h) {
    if (load(h) != 0)
        return;
    check_uninitialised(h);

    /* Preset to -1 so that success must write zeros into both fields; untouched fields fail the
       check. */
    sbterr_t err = {-1, -1};
    sbtitem_t in[] = {{SBTINIT_TRACE_NAME, h->trace}, {SBTINIT_END, NULL}};
    sbtitem_t *out = NULL;
    int rc = ENTRY(h, sbtinit)(&err, in, &out);
    CHECK(h, rc == 0 && err.sbterrcode == 0 && err.sbterrno == 0, "sbtinit: rc %d", rc);
    size_t ctxsize = check_init_items(h, out);
    /* Earlier mismatches stop the scenario too, since out[3] and the context size can be relied on
       only when the list was as expected. */
    if (ctxsize == 0 || h->failures)
        return;
    sbtfptrs_t *v = out[3].value;
    /* The host owns the context: zeroed, of the size the library announced, and freed after
       sbtend. */
    sbtctx_t *ctx = calloc(1, ctxsize);

    /* Items carry addresses, so each value needs a variable of its own with the type the item
       expects. */
    int level = 1;
    unsigned int vsn = (unsigned int)SBT_API_VERSION_20;
    sbtitem_t items[] = {
        {SBTINIT2_TRACE_LEVEL, &level}, {SBTINIT2_API_VERSION, &vsn}, {SBTINIT2_END, NULL}};
    /* The context is read back to see that the trace level item reached it, which the return code
       alone would not show. */
    rc = v->sbtinit2(ctx, 0, items);
    CHECK(h, rc == 0 && ctx->trace_level == 1, "sbtinit2: rc %d, trace level %d", rc,
          ctx->trace_level);

    int code = 0;
    /* A visible non-NULL start value: the later check for NULL then proves that sbterror wrote the
       pointer. */
    char *native = NULL, *utf8 = (char *)"unset";
    rc = v->sbterror(ctx, 0, &code, &native, &utf8);
    CHECK(h, rc == -1, "sbterror with no failure recorded gave %d", rc);

    char piece[] = "host-piece";
    /* This call is expected to fail. What is tested is that the failure is kept in the context and
       handed out by the sbterror call that follows. */
    rc = v->sbtbackup(ctx, 0, piece, NULL, 8192, 0, 1, 0);
    CHECK(h, rc == -1, "sbtbackup gave %d: it cannot succeed here", rc);
    rc = v->sbterror(ctx, 0, &code, &native, &utf8);
    CHECK(h, rc == 0 && code == SBT_ERROR_MM && native != NULL && *native != '\0' && utf8 == NULL,
          "sbterror after sbtbackup: rc %d code %d", rc, code);
    if (rc == 0)
        note("sbtbackup: %d %s", code, native);
    /* The piece's name and the kind of opening must be in the context even though the backup
       failed. */
    CHECK(h, strcmp(ctx->name, piece) == 0 && ctx->open_kind == SBT_OPEN_BACKUP,
          "context does not hold the piece");

    rc = v->sbtrestore(ctx, 0, piece, 8192);
    CHECK(h, rc == -1, "sbtrestore gave %d", rc);
    rc = v->sbterror(ctx, 0, &code, &native, &utf8);
    CHECK(h, rc == 0 && code == SBT_ERROR_MM, "sbterror after sbtrestore: rc %d code %d", rc, code);

    /* Trace level 2: the argument lines, with the block's first 32 bytes in
     * hexadecimal as this host encodes them itself. */
    level = 2;
    /* A second sbtinit2 on the same context raises the trace level and leaves the interface
       version out. */
    sbtitem_t level2[] = {{SBTINIT2_TRACE_LEVEL, &level}, {SBTINIT2_END, NULL}};
    v->sbtinit2(ctx, 0, level2);
    unsigned char block[8192];
    /* Gives a pattern without repeats in 256 bytes: 11, 48, 85, 122, so the expected trace text
       starts with "buf = 0B30557A". */
    for (size_t i = 0; i < sizeof block; i++)
        block[i] = (unsigned char)(i * 37 + 11);
    /* The write fails for lack of an open piece, yet its arguments must be in the trace, so they
       have to be logged before that failure returns. */
    rc = v->sbtwrite2(ctx, 5, block);
    CHECK(h, rc == -1, "sbtwrite2 gave %d with no piece open", rc);
    char hex[80] = "buf = ";
    /* Each round writes two digits and a terminator, and the next round overwrites that
       terminator. The text takes 6 + 64 characters and the final zero, 71 of the 80 bytes. */
    for (size_t i = 0; i < 32; i++)
        snprintf(hex + 6 + 2 * i, 3, "%02X", block[i]);
    CHECK(h, file_has(h->trace, hex), "trace file lacks the block's hex %s", hex);
    CHECK(h, file_has(h->trace, "Entering sbtwrite2()\nctx = 0x"), "no argument trace line");

    /* An array and not a literal, because the entry takes a pointer to non-const characters. */
    char empty[] = "";
    rc = v->sbtcommand(ctx, 0, empty);
    rc |= v->sbterror(ctx, 0, &code, &native, &utf8);
    CHECK(h, code == SBT_ERROR_MM && native && strcmp(native, "Null command") == 0,
          "empty command: %d %s", code, native ? native : "(none)");

    rc = v->sbtend(ctx, 0);
    CHECK(h, rc == 0, "sbtend gave %d", rc);
    /* Ending the session must also drop the recorded failure: the "Null command" error from above
       may not be handed out again. */
    rc = v->sbterror(ctx, 0, &code, &native, &utf8);
    CHECK(h, rc == -1, "sbterror after sbtend gave %d", rc);

    char log[1200], line[64];
    errlog_path(h, log, sizeof log);
    /* The process id ties the line to this run; in a home kept from earlier runs the log may hold
       lines of other processes. */
    snprintf(line, sizeof line, "SBT-%d ", (int)getpid());
    CHECK(h, file_has(log, line), "error log %s has no 2.0 line", log);
    CHECK(h, file_has(h->trace, "Entering sbtbackup()"), "trace file has no entry line");
    CHECK(h, file_has(h->trace, "Leaving sbtend (0)"), "trace file has no sbtend line");
    free(ctx);
}

/* Version 1.1: sbtinit without items, the 1.1 entries, the 1.1 log form;
 * sbterror has nothing to give in this form. */
static void scenario_startup11(struct host *h) {
    if (load(h) != 0)
        return;
    check_uninitialised(h);

    sbterr_t err = {-1, -1};
    sbtitem_t *out = NULL;
    /* With no input items there is no trace file name either, so this scenario looks for its
       evidence in the error log alone. */
    int rc = ENTRY(h, sbtinit)(&err, NULL, &out);
    CHECK(h, rc == 0 && err.sbterrcode == 0, "sbtinit: rc %d", rc);
    check_init_items(h, out);
    if (h->failures)
        return;

    char piece[] = "host-piece";
    /* Mode 3 is not one of the three modes tried below and must be refused as a mode, with 7002.
       The same call produces the "invalid open mode: 0x3" line looked for at the end. */
    rc = ENTRY(h, sbtopen)(&err, piece, 3, 8192, NULL);
    CHECK(h, rc == -1 && err.sbterrcode == 7002, "sbtopen mode 3: rc %d code %d", rc,
          err.sbterrcode);
    /* Known modes must get past the mode check and fail later, with 7009 in place of 7002. */
    static const struct {
        unsigned long mode;
    } modes[] = {{SBTOPEN_READ}, {SBTOPEN_WRITE}, {SBTOPEN_WRITE_ALT}};
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; i++) {
        /* Reset in each round; otherwise the 7009 of the previous mode would pass for this one's. */
        err.sbterrcode = 0;
        rc = ENTRY(h, sbtopen)(&err, piece, modes[i].mode, 8192, NULL);
        CHECK(h, rc == -1 && err.sbterrcode == 7009, "sbtopen mode %lu: rc %d code %d",
              modes[i].mode, rc, err.sbterrcode);
    }
    char block[8192] = {0};
    /* From here the exact code is left open and only has to be non-zero, so clearing it first is
       what makes the check mean anything. */
    err.sbterrcode = 0;
    rc = ENTRY(h, sbtwrite)(&err, 0, block);
    CHECK(h, rc == -1 && err.sbterrcode != 0, "sbtwrite: rc %d", rc);
    err.sbterrcode = 0;
    rc = ENTRY(h, sbtread)(&err, 0, block);
    CHECK(h, rc == -1 && err.sbterrcode != 0, "sbtread: rc %d", rc);
    err.sbterrcode = 0;
    rc = ENTRY(h, sbtclose)(&err, 0, 0);
    CHECK(h, rc == -1 && err.sbterrcode != 0, "sbtclose: rc %d", rc);
    err.sbterrcode = 0;
    /* This entry reports failure by a NULL list, where the others here return -1. */
    char **info = ENTRY(h, sbtinfo)(&err, piece, NULL);
    CHECK(h, info == NULL && err.sbterrcode != 0, "sbtinfo gave a list");
    err.sbterrcode = 0;
    rc = ENTRY(h, sbtremove)(&err, piece, NULL);
    CHECK(h, rc == -1 && err.sbterrcode != 0, "sbtremove: rc %d", rc);

    /* The 1.1 form keeps no 2.0 state. */
    sbtctx_t *ctx = calloc(1, SBT_CONTEXT_SIZE);
    int code = 0;
    char *native = NULL, *utf8 = NULL;
    rc = ENTRY(h, sbterror)(ctx, 0, &code, &native, &utf8);
    CHECK(h, rc == -1, "sbterror in the 1.1 form gave %d", rc);
    rc = ENTRY(h, sbtend)(ctx, 0);
    CHECK(h, rc == 0, "sbtend gave %d", rc);
    free(ctx);

    char log[1200], line[64];
    errlog_path(h, log, sizeof log);
    /* The 1.1 form puts the process id in parentheses and the version after it, where the 2.0 form
       starts with "SBT-" and the id. */
    snprintf(line, sizeof line, "(%d) YRK 3.0.0.0: ", (int)getpid());
    CHECK(h, file_has(log, line), "error log %s has no 1.1 line", log);
    CHECK(h, file_has(log, "Sbtopen: invalid open mode: 0x3\n"), "open mode not shown in hex");
}

/* Commands: the command's words run as a program with no shell between;
 * its exit status decides the result, reported through sbterror. */
static void command_case(struct host *h, sbtfptrs_t *v, sbtctx_t *ctx, char *cmd, int want_rc,
                         const char *want_msg) {
    /* The result is kept and sbterror asked straight away, so the error read belongs to this
       command and a failed check can show both. */
    int rc = v->sbtcommand(ctx, 0, cmd);
    int code = 0;
    char *native = NULL, *utf8 = (char *)"unset";
    int erc = v->sbterror(ctx, 0, &code, &native, &utf8);
    /* Passing NULL for %s is undefined in printf, and one case hands in a NULL command on purpose. */
    const char *shown = cmd != NULL ? cmd : "(null)";
    CHECK(h, rc == want_rc, "command [%s]: rc %d, wanted %d", shown, rc, want_rc);
    /* No wanted message means success, and then sbterror must have nothing to give. That also
       proves old errors are cleared: the echo case runs right after two cases that left "Null
       command". */
    if (want_msg == NULL) {
        CHECK(h, erc == -1, "command [%s] succeeded but left error %d %s", shown, code,
              native ? native : "");
        return;
    }
    CHECK(h, erc == 0 && code == SBT_ERROR_MM && native != NULL && strcmp(native, want_msg) == 0,
          "command [%s]: sbterror %d, code %d, message [%s], wanted [%s]", shown, erc, code,
          native ? native : "(none)", want_msg);
    CHECK(h, utf8 == NULL, "command [%s]: UTF-8 message not NULL", shown);
}

/* Initialises as the 2.0 start-up does, then runs five commands: exit status 0, exit status 3, an
   empty and a NULL command, and one full of shell syntax. The logs are read last, when the lines
   of both outcomes are there. */
static void scenario_command(struct host *h) {
    if (load(h) != 0)
        return;
    sbterr_t err = {0, 0};
    sbtitem_t in[] = {{SBTINIT_TRACE_NAME, h->trace}, {SBTINIT_END, NULL}};
    sbtitem_t *out = NULL;
    int rc = ENTRY(h, sbtinit)(&err, in, &out);
    size_t ctxsize = check_init_items(h, out);
    if (rc != 0 || ctxsize == 0 || h->failures)
        return;
    sbtfptrs_t *v = out[3].value;
    sbtctx_t *ctx = calloc(1, ctxsize);
    int level = 1;
    unsigned int vsn = (unsigned int)SBT_API_VERSION_20;
    sbtitem_t items[] = {
        {SBTINIT2_TRACE_LEVEL, &level}, {SBTINIT2_API_VERSION, &vsn}, {SBTINIT2_END, NULL}};
    v->sbtinit2(ctx, 0, items);

    /* The shell is named as the program to run. The quotes have to be understood by the library,
       so that "exit 0" arrives as one argument after -c. */
    char ok[] = "/bin/sh -c 'exit 0'";
    command_case(h, v, ctx, ok, 0, NULL);
    /* The wanted message repeats the command as given, quotes included, followed by the status. */
    char three[] = "/bin/sh -c 'exit 3'";
    command_case(h, v, ctx, three, -1, "\"/bin/sh -c 'exit 3'\" exited with 3");
    char empty[] = "";
    command_case(h, v, ctx, empty, -1, "Null command");
    command_case(h, v, ctx, NULL, -1, "Null command");

    /* Shell syntax is only words here: /bin/echo gets them as arguments
     * and nothing is created. */
    char made[4][1200], cmd[1024];
    const char *tags[] = {"semicolon", "subst", "backquote", "and"};
    for (int i = 0; i < 4; i++) {
        /* One file for each kind of syntax, so a failed check names the one that was interpreted.
           Leftovers of an earlier run are removed first, since their presence would look like a
           shell at work. */
        snprintf(made[i], sizeof made[i], "%s/made-by-%s", h->home, tags[i]);
        unlink(made[i]);
    }
    int n = snprintf(cmd, sizeof cmd, "/bin/echo x ; touch %s $(touch %s) `touch %s` && touch %s",
                     made[0], made[1], made[2], made[3]);
    /* A negative result is an error and one of sizeof cmd or more means the text was cut; a cut
       command would test something else. */
    if (n < 0 || (size_t)n >= sizeof cmd) {
        fail(h, "home path too long for the command");
    } else {
        /* Success is wanted because echo takes the remaining words as text and exits with 0. */
        command_case(h, v, ctx, cmd, 0, NULL);
        for (int i = 0; i < 4; i++)
            CHECK(h, access(made[i], F_OK) != 0, "%s was created: a shell ran", made[i]);
    }

    char log[1200];
    errlog_path(h, log, sizeof log);
    /* The newline in the text makes sure the message stands at the end of its log line. */
    CHECK(h, file_has(log, "\"/bin/sh -c 'exit 3'\" exited with 3\n"), "error log lacks the exit");
    CHECK(h, file_has(h->trace, "Leaving sbtcommand (0)"), "trace file lacks the success");
    CHECK(h, file_has(h->trace, "Leaving sbtcommand (-1)"), "trace file lacks the failure");
    v->sbtend(ctx, 0);
    free(ctx);
}

/* The road of a piece: its size and block size, where the bytes that went
 * out and came back are copied (for an outside checksum), and the piece name. */
static struct {
    /* Bytes to move, rounded down to whole blocks: the default 4 MiB in blocks of 256 KiB gives
       16, and a remainder is not sent. */
    unsigned long long size;
    size_t block;
    /* NULL here, as in back, means that no copy is kept. */
    const char *sent;
    const char *back;
    unsigned long long seed; /* of the generated data */
} road = {4ull << 20, 256 * 1024, NULL, NULL, 0};

/* The monotonic clock is not moved by changes of the wall clock, so differences are usable as
   durations. */
static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Block k of the generated data: xorshift words seeded by k, so that nothing
 * compresses and every block differs. */
static void fill_block(unsigned char *b, size_t n, unsigned long long k) {
    /* The arithmetic is unsigned and may wrap. The same seed and k give the same block again,
       which lets a restore be compared without keeping the data; seed 0 with block 0 starts from
       the first constant itself. */
    unsigned long long x =
        (0x9E3779B97F4A7C15ull + road.seed * 0x94D049BB133111EBull) ^ (k * 0xBF58476D1CE4E5B9ull);
    /* Fills whole 8-byte words, so n should be a multiple of 8: with n = 20 the last four bytes
       stay as they were. */
    for (size_t i = 0; i + 8 <= n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        /* memcpy stores the word without needing alignment. The byte order is the machine's own,
           which is enough because the same machine makes the comparison data. */
        memcpy(b + i, &x, 8);
    }
}

/* NULL means either that no copy was asked for or that it could not be opened. Callers skip the
   copying in both cases, but the second one is counted as a failure. */
static FILE *open_copy(struct host *h, const char *path) {
    if (path == NULL)
        return NULL;
    FILE *f = fopen(path, "wb");
    if (f == NULL)
        fail(h, "%s: %s", path, strerror(errno));
    return f;
}

/* Block k of a restore: compared with what its backup wrote, kept in the copy. */
static void took_block(struct host *h, FILE *copy, const unsigned char *back, unsigned char *want,
                       size_t bs, unsigned long long k) {
    /* The expected data is generated again from the block number, so the order of arrival is
       checked along with the content. */
    fill_block(want, bs, k);
    /* Reported only while the scenario has no failure yet, so a stream that goes wrong early gives
       one message and not one for each block. The copy below still takes the bytes as they came. */
    if (memcmp(back, want, bs) != 0 && h->failures == 0)
        fail(h, "block %llu came back different", k);
    if (copy != NULL)
        fwrite(back, 1, bs, copy);
}

/* The tag keeps pieces of different scenarios apart: a given name X becomes X_20 or X_11. Without
   a given name the process id is added, as in host_20_4242. */
static void piece_name(char *buf, size_t size, const char *tag) {
    const char *n = getenv("VDX_HOST_PIECE");
    if (n != NULL && *n != '\0')
        snprintf(buf, size, "%s_%s", n, tag);
    else
        snprintf(buf, size, "host_%s_%d", tag, (int)getpid());
}

/* Megabytes are decimal: 4194304 bytes in 0.50 s print as 8.4 MB/s. A time of zero prints 0.0 and
   avoids the division. */
static void mbps(const char *phase, unsigned long long bytes, double secs) {
    note("%s: %llu bytes in %.2f s, %.1f MB/s", phase, bytes, secs,
         secs > 0 ? (double)bytes / 1e6 / secs : 0.0);
}

/* 2.0: back a piece up, ask about it, restore it and compare, remove it and
 * see it gone. */
static void scenario_road20(struct host *h) {
    if (load(h) != 0)
        return;
    sbterr_t err = {0, 0};
    sbtitem_t in[] = {{SBTINIT_TRACE_NAME, h->trace}, {SBTINIT_END, NULL}};
    sbtitem_t *out = NULL;
    int rc = ENTRY(h, sbtinit)(&err, in, &out);
    if (rc != 0 || out == NULL) {
        fail(h, "sbtinit: rc %d", rc);
        return;
    }
    /* Taken by position, relying on the item order that check_init_items() verifies in the
       start-up scenarios. */
    sbtfptrs_t *v = out[3].value;
    sbtctx_t *ctx = calloc(1, SBT_CONTEXT_SIZE);
    unsigned int vsn = (unsigned int)SBT_API_VERSION_20;
    sbtitem_t items[] = {{SBTINIT2_API_VERSION, &vsn}, {SBTINIT2_END, NULL}};
    v->sbtinit2(ctx, 0, items);
    int code = 0;
    char *native = NULL, *utf8 = NULL;
    char piece[256];
    piece_name(piece, sizeof piece, "20");
    size_t bs = road.block;
    unsigned long long nblocks = road.size / bs;
    /* Three buffers: block goes out, back comes in, want holds the regenerated data. They are
       freed at the common exit. */
    unsigned char *block = malloc(bs), *back = malloc(bs), *want = malloc(bs);

    note("backup of %s: %llu blocks of %zu bytes", piece, nblocks, bs);
    double t0 = now_s();
    rc = v->sbtbackup(ctx, 0, piece, NULL, bs, 0, 0, 0);
    if (rc != 0) {
        /* The return code tells only that the call failed; code and text have to be fetched from
           the context. */
        v->sbterror(ctx, 0, &code, &native, &utf8);
        fail(h, "sbtbackup: %d %s", code, native ? native : "");
        goto out;
    }
    FILE *sent = open_copy(h, road.sent);
    /* A failed write leaves the loop, not the scenario: the copy and the piece are still closed,
       and the failure count then skips the restore. */
    for (unsigned long long k = 0; k < nblocks; k++) {
        fill_block(block, bs, k);
        if (v->sbtwrite2(ctx, 0, block) != 0) {
            v->sbterror(ctx, 0, &code, &native, &utf8);
            fail(h, "sbtwrite2 of block %llu: %d %s", k, code, native ? native : "");
            break;
        }
        if (sent != NULL)
            fwrite(block, 1, bs, sent);
    }
    if (sent != NULL)
        fclose(sent);
    rc = v->sbtclose2(ctx, 0);
    CHECK(h, rc == 0, "sbtclose2 after the backup: %d", rc);
    if (h->failures)
        goto out;
    /* The time runs from before the opening until after the close, and so includes generating the
       data and writing the copy. */
    mbps("backup", nblocks * bs, now_s() - t0);

    /* A NULL-ended list, used for the query, the removal and the query after it. */
    char *names[] = {piece, NULL};
    sbtitem_t *list = NULL;
    rc = v->sbtinfo2(ctx, 0, names, &list);
    /* For a piece that exists, the name comes first and a method item second. After the removal
       the second place holds SBTBFINFO_NOTFOUND. */
    CHECK(h,
          rc == 0 && list != NULL && list[0].type == SBTBFINFO_NAME &&
              list[1].type == SBTBFINFO_METHOD,
          "sbtinfo2 of the piece: rc %d", rc);
    if (rc == 0 && list != NULL)
        for (sbtitem_t *it = list; it->type != SBTBFINFO_END; it++)
            if (it->type == SBTBFINFO_LABEL)
                note("information: on volume %s", (char *)it->value);

    note("restore of %s", piece);
    t0 = now_s();
    rc = v->sbtrestore(ctx, 0, piece, bs);
    if (rc != 0) {
        v->sbterror(ctx, 0, &code, &native, &utf8);
        fail(h, "sbtrestore: %d %s", code, native ? native : "");
        goto out;
    }
    FILE *backf = open_copy(h, road.back);
    /* Serves as the index of the block being compared and, because it is raised after use, ends as
       the number of blocks received. */
    unsigned long long got = 0;
    for (;;) {
        rc = v->sbtread2(ctx, 0, back);
        if (rc != 0)
            break;
        took_block(h, backf, back, want, bs, got++);
    }
    if (backf != NULL)
        fclose(backf);
    /* The loop ends on the first non-zero return, be it the end of the data or a fault; the code
       fetched here tells them apart. */
    v->sbterror(ctx, 0, &code, &native, &utf8);
    CHECK(h, code == SBT_ERROR_EOF, "the read ended with %d %s, not the end of data", code,
          native ? native : "");
    /* Needed besides the end code, because a piece that is too short could also end cleanly. */
    CHECK(h, got == nblocks, "%llu blocks came back of %llu", got, nblocks);
    rc = v->sbtclose2(ctx, 0);
    CHECK(h, rc == 0, "sbtclose2 after the restore: %d", rc);
    mbps("restore", got * bs, now_s() - t0);

    rc = v->sbtremove2(ctx, 0, names);
    CHECK(h, rc == 0, "sbtremove2: %d", rc);
    /* Cleared so that the list of the first query cannot stand in for a new one. */
    list = NULL;
    rc = v->sbtinfo2(ctx, 0, names, &list);
    /* Asking for a missing piece is still a successful call in 2.0; the answer is in the list. */
    CHECK(h, rc == 0 && list != NULL && list[1].type == SBTBFINFO_NOTFOUND,
          "the removed piece is still listed");
    if (h->failures == 0)
        note("removed: %s is gone", piece);
/* Reached from the failures above and from the normal end. sbtend comes before free(ctx) because
   it still works on the context. */
out:
    v->sbtend(ctx, 0);
    free(block);
    free(back);
    free(want);
    free(ctx);
}

/* 1.1: the same road through the 1.1 entries. */
static void scenario_road11(struct host *h) {
    if (load(h) != 0)
        return;
    sbterr_t err = {0, 0};
    sbtitem_t *out = NULL;
    int rc = ENTRY(h, sbtinit)(&err, NULL, &out);
    if (rc != 0) {
        fail(h, "sbtinit: rc %d", rc);
        return;
    }
    char piece[256];
    piece_name(piece, sizeof piece, "11");
    size_t bs = road.block;
    unsigned long long nblocks = road.size / bs;
    unsigned char *block = malloc(bs), *back = malloc(bs), *want = malloc(bs);

    note("backup of %s: %llu blocks of %zu bytes", piece, nblocks, bs);
    double t0 = now_s();
    /* Success is handle 0; other values, not just -1, are taken as failure. The handle is then
       passed to the write and close calls. */
    int hd = ENTRY(h, sbtopen)(&err, piece, SBTOPEN_WRITE, bs, NULL);
    if (hd != 0) {
        fail(h, "sbtopen for writing: %d code %d", hd, err.sbterrcode);
        goto out;
    }
    FILE *sent = open_copy(h, road.sent);
    for (unsigned long long k = 0; k < nblocks; k++) {
        fill_block(block, bs, k);
        if (ENTRY(h, sbtwrite)(&err, hd, block) != 0) {
            fail(h, "sbtwrite of block %llu: code %d", k, err.sbterrcode);
            break;
        }
        if (sent != NULL)
            fwrite(block, 1, bs, sent);
    }
    if (sent != NULL)
        fclose(sent);
    rc = ENTRY(h, sbtclose)(&err, hd, 0);
    CHECK(h, rc == 0, "sbtclose after the backup: %d code %d", rc, err.sbterrcode);
    if (h->failures)
        goto out;
    mbps("backup", nblocks * bs, now_s() - t0);

    /* In 1.1 the answer is an array of strings, whose first entry is shown as the save set. */
    char **info = ENTRY(h, sbtinfo)(&err, piece, NULL);
    CHECK(h, info != NULL && info[0] != NULL, "sbtinfo of the piece: code %d", err.sbterrcode);
    if (info != NULL && info[0] != NULL)
        note("information: save set %s", info[0]);

    note("restore of %s", piece);
    t0 = now_s();
    hd = ENTRY(h, sbtopen)(&err, piece, SBTOPEN_READ, bs, NULL);
    if (hd != 0) {
        fail(h, "sbtopen for reading: %d code %d", hd, err.sbterrcode);
        goto out;
    }
    FILE *backf = open_copy(h, road.back);
    unsigned long long got = 0;
    for (;;) {
        /* Cleared before each read, so the code examined after the loop comes from the read that
           ended it. */
        err.sbterrcode = 0;
        rc = ENTRY(h, sbtread)(&err, hd, back);
        if (rc != 0)
            break;
        took_block(h, backf, back, want, bs, got++);
    }
    if (backf != NULL)
        fclose(backf);
    CHECK(h, err.sbterrcode == 7061, "the read ended with %d, not the end of data", err.sbterrcode);
    CHECK(h, got == nblocks, "%llu blocks came back of %llu", got, nblocks);
    err.sbterrcode = 0;
    /* One more read on the still open handle: past the end the code is 7063, not 7061 a second
       time. It must come before sbtclose. */
    rc = ENTRY(h, sbtread)(&err, hd, back);
    CHECK(h, rc == -1 && err.sbterrcode == 7063, "read after the end: code %d", err.sbterrcode);
    rc = ENTRY(h, sbtclose)(&err, hd, 0);
    CHECK(h, rc == 0, "sbtclose after the restore: %d code %d", rc, err.sbterrcode);
    mbps("restore", got * bs, now_s() - t0);

    rc = ENTRY(h, sbtremove)(&err, piece, NULL);
    CHECK(h, rc == 0, "sbtremove: %d code %d", rc, err.sbterrcode);
    err.sbterrcode = 0;
    /* In 1.1 a missing piece is an error: NULL with 7090, where 2.0 returns a list that says so. */
    info = ENTRY(h, sbtinfo)(&err, piece, NULL);
    CHECK(h, info == NULL && err.sbterrcode == 7090, "the removed piece is still found (%d)",
          err.sbterrcode);
    if (h->failures == 0)
        note("removed: %s is gone", piece);
/* There is no context to end or free in this form, just the buffers. */
out:
    free(block);
    free(back);
    free(want);
}

/* Sets the stand-in's fault knobs (VDX_HOST_CONTROL names its control file). */
static void knobs(struct host *h, const char *text) {
    const char *path = getenv("VDX_HOST_CONTROL");
    if (path == NULL) {
        fail(h, "VDX_HOST_CONTROL is not set");
        return;
    }
    char tmp[1100];
    /* The text goes to a neighbouring file that is then renamed over the real one, so a reader
       finds the old settings or the new ones, not half of them. */
    snprintf(tmp, sizeof tmp, "%s.new", path);
    FILE *f = fopen(tmp, "w");
    /* The order counts: fclose pushes the buffered text out before rename makes it visible, and
       the first step that fails keeps the later ones from running. An empty text leaves a blank
       line, which clears the knobs. */
    if (f == NULL || fprintf(f, "%s\n", text) < 0 || fclose(f) != 0 || rename(tmp, path) != 0)
        fail(h, "cannot write the control file %s", path);
}

/* Sixteen blocks of 64 KiB make a piece of 1048576 bytes, large enough for the byte counts given
   to the knobs to fall inside it. */
#define SMALL_BLOCK 65536
#define SMALL_BLOCKS 16

/* A small piece through 2.0: 0 when the backup closed good. */
static int small_backup(struct host *h, sbtfptrs_t *v, sbtctx_t *ctx, char *name, int *code) {
    static unsigned char block[SMALL_BLOCK];
    char *native = NULL, *utf8 = NULL;
    *code = 0;
    int rc = v->sbtbackup(ctx, 0, name, NULL, sizeof block, 0, 0, 0);
    /* Stops at the first block that fails, keeping its result in rc. */
    for (unsigned long long k = 0; rc == 0 && k < SMALL_BLOCKS; k++) {
        fill_block(block, sizeof block, k);
        rc = v->sbtwrite2(ctx, 0, block);
    }
    /* Handle 0 marks an open piece, so nothing is closed when the opening failed. A failing close
       turns the whole backup into a failure even if each write was accepted. */
    if (ctx->handle == 0 && v->sbtclose2(ctx, 0) != 0)
        rc = -1;
    if (rc != 0)
        v->sbterror(ctx, 0, code, &native, &utf8);
    (void)h;
    return rc;
}

/* Restores a small piece through 2.0: the blocks that came back whole and
 * right, and in *code how the reads ended (7504 at the end of data). */
static int small_restore(sbtfptrs_t *v, sbtctx_t *ctx, char *name, int *code, int *closed) {
    static unsigned char block[SMALL_BLOCK], want[SMALL_BLOCK];
    char *native = NULL, *utf8 = NULL;
    *code = 0;
    *closed = 0;
    int good = 0;
    /* -1 sets a restore that could not be opened apart from one that opened and gave no good
       block, which returns 0. */
    if (v->sbtrestore(ctx, 0, name, sizeof block) != 0) {
        v->sbterror(ctx, 0, code, &native, &utf8);
        return -1;
    }
    /* k advances with each block read and good only with those that match, so one damaged block
       does not shift the comparison of the next. */
    for (int k = 0;; k++) {
        if (v->sbtread2(ctx, 0, block) != 0)
            break;
        fill_block(want, sizeof want, (unsigned long long)k);
        if (memcmp(block, want, sizeof block) == 0)
            good++;
    }
    /* Asked before the close, so that *code tells how the reads ended and not how the close went;
       the latter is returned in *closed. */
    v->sbterror(ctx, 0, code, &native, &utf8);
    *closed = v->sbtclose2(ctx, 0);
    return good;
}

/* 2.0 failures with their codes, each followed by a good piece in the same
 * process: existing and unknown pieces, a pool, corrupted and truncated
 * retrieves with the checksum on, a refused media manager, a dropped save
 * connection. */
static void scenario_faults20(struct host *h) {
    if (load(h) != 0)
        return;
    sbterr_t err = {0, 0};
    sbtitem_t in[] = {{SBTINIT_TRACE_NAME, h->trace}, {SBTINIT_END, NULL}};
    sbtitem_t *out = NULL;
    if (ENTRY(h, sbtinit)(&err, in, &out) != 0 || out == NULL) {
        fail(h, "sbtinit");
        return;
    }
    sbtfptrs_t *v = out[3].value;
    sbtctx_t *ctx = calloc(1, SBT_CONTEXT_SIZE);
    unsigned int vsn = (unsigned int)SBT_API_VERSION_20;
    sbtitem_t items[] = {{SBTINIT2_API_VERSION, &vsn}, {SBTINIT2_END, NULL}};
    v->sbtinit2(ctx, 0, items);
    /* Set before the first piece is written, so that the backups and the restores below run under
       the same setting. */
    setenv("VDX_CHECKSUM", "true", 1);
    char a[128], b[128], unknown[128];
    piece_name(a, sizeof a, "fa");
    piece_name(b, sizeof b, "fb");
    piece_name(unknown, sizeof unknown, "none");
    int code = 0, closed = 0, good;

    /* Piece a stays in place: the second backup must be refused because of it, and the restores
       with knobs below read it back. */
    CHECK(h, small_backup(h, v, ctx, a, &code) == 0, "backup of %s: %d", a, code);
    CHECK(h, small_backup(h, v, ctx, a, &code) != 0 && code == SBT_ERROR_EXISTS,
          "second backup of %s: %d, not 7503", a, code);
    good = small_restore(v, ctx, unknown, &code, &closed);
    CHECK(h, good == -1 && code == SBT_ERROR_NOTFOUND, "restore of an unknown piece: %d", code);
    char *native = NULL, *utf8 = NULL;
    /* Called directly because the last argument differs: small_backup() passes 0 there, while 1
       asks for a pool. */
    int rc = v->sbtbackup(ctx, 0, b, NULL, SMALL_BLOCK, 0, 0, 1);
    v->sbterror(ctx, 0, &code, &native, &utf8);
    CHECK(h, rc == -1 && code == SBT_ERROR_MM, "backup into an Oracle pool: %d", code);

    static const struct {
        const char *knob;
        const char *what;
    } broken[] = {
        {"flip-retrieve 20000", "a bit flipped in the data"},
        {"truncate-retrieve 12000", "a stream cut inside a block"},
        {"refuse vdxmmd", "the media manager refused"},
    };
    /* Each fault is followed by a restore of the same piece with the knobs cleared. This shows
       that the fault hurt neither the stored piece nor the state of the process. */
    for (size_t i = 0; i < sizeof broken / sizeof broken[0]; i++) {
        knobs(h, broken[i].knob);
        good = small_restore(v, ctx, a, &code, &closed);
        /* The comparison with SMALL_BLOCKS also accepts -1, the result when the restore could not
           even be opened. */
        CHECK(h, good < SMALL_BLOCKS && code == SBT_ERROR_MM, "%s: %d good blocks, code %d",
              broken[i].what, good, code);
        note("%s: %d of %d blocks, then %d", broken[i].what, good < 0 ? 0 : good, SMALL_BLOCKS,
             code);
        knobs(h, "");
        good = small_restore(v, ctx, a, &code, &closed);
        CHECK(h, good == SMALL_BLOCKS && code == SBT_ERROR_EOF && closed == 0,
              "restore after %s: %d good blocks, code %d, close %d", broken[i].what, good, code,
              closed);
    }

    /* A media manager that drops the save's connection fails the backup;
     * nothing is kept, and the same piece then backs up good at once. */
    knobs(h, "drop-save 100000");
    rc = small_backup(h, v, ctx, b, &code);
    CHECK(h, rc != 0 && code == SBT_ERROR_MM, "backup through a dropped connection: %d, code %d",
          rc, code);
    note("a dropped save connection: code %d", code);
    knobs(h, "");
    /* Success here is also the proof that nothing was kept: a leftover of the broken backup would
       be refused as an existing piece. */
    CHECK(h, small_backup(h, v, ctx, b, &code) == 0, "backup after a dropped connection: %d", code);
    good = small_restore(v, ctx, b, &code, &closed);
    CHECK(h, good == SMALL_BLOCKS && code == SBT_ERROR_EOF && closed == 0,
          "restore after a dropped connection: %d good blocks, code %d", good, code);

    /* Cleaning up matters when the piece name is given from outside, since the next run's first
       backup would then meet the old piece. */
    char *all[] = {a, b, NULL};
    CHECK(h, v->sbtremove2(ctx, 0, all) == 0, "removal of the pieces");
    v->sbtend(ctx, 0);
    free(ctx);
}

/* Two processes at once, each backing up, restoring and removing a piece of
 * its own data against the same server: both pieces come back whole, and
 * neither gets the other's bytes. They start together. */
static void scenario_pair20(struct host *h) {
    /* The pipe is a starting gate. Nothing is written to it; the children wait for its end of
       file, which comes when the last write end is closed. */
    int gate[2];
    if (pipe(gate) != 0) {
        fail(h, "pipe: %s", strerror(errno));
        return;
    }
    pid_t pids[2];
    for (int i = 0; i < 2; i++) {
        /* Text still buffered would be copied by fork and printed by both processes. */
        fflush(NULL);
        pids[i] = fork();
        if (pids[i] < 0) {
            fail(h, "fork: %s", strerror(errno));
            /* Marks a child that was not started, so the waiting loop below skips it. */
            pids[i] = 0;
            continue;
        }
        if (pids[i] == 0) {
            /* A child keeping its own write end open would wait for itself and not see the end of
               file. */
            close(gate[1]);
            char c;
            /* Blocks until the gate opens, then returns 0. A negative result is retried only after
               an interrupting signal. */
            while (read(gate[0], &c, 1) < 0 && errno == EINTR)
                ;
            /* Static because current goes on pointing at it while the scenario runs. */
            static char who[32];
            snprintf(who, sizeof who, "pair-2.0 (%d)", i + 1);
            current = who;
            /* A copy with its own failure count, so that the exit status speaks for this child
               alone. The library is not loaded yet; scenario_road20() does that in here. */
            struct host mine = *h;
            mine.failures = 0;
            /* Seeds 1 and 2 give the pieces different data, so a block delivered from the other
               piece fails the comparison. */
            road.seed = (unsigned long long)i + 1;
            /* A piece name given for the host is made one per process. */
            const char *given = getenv("VDX_HOST_PIECE");
            /* Otherwise both children would use one name and clash: X becomes X_p1 and X_p2, to
               which piece_name() adds its tag. The default names already differ by process id. */
            if (given != NULL && *given != '\0') {
                char mine_name[256];
                snprintf(mine_name, sizeof mine_name, "%s_p%d", given, i + 1);
                setenv("VDX_HOST_PIECE", mine_name, 1);
            }
            scenario_road20(&mine);
            if (mine.lib != NULL)
                dlclose(mine.lib);
            fflush(NULL);
            _exit(mine.failures == 0 ? 0 : 1);
        }
    }
    /* Done after both forks, so the first child cannot run ahead while the second is still being
       made. */
    close(gate[0]);
    close(gate[1]); /* both go */
    for (int i = 0; i < 2; i++) {
        if (pids[i] <= 0)
            continue;
        int status = 0;
        while (waitpid(pids[i], &status, 0) < 0)
            if (errno != EINTR)
                break;
        CHECK(h, WIFEXITED(status) && WEXITSTATUS(status) == 0, "process %d of the pair failed",
              i + 1);
    }
}

/* The scenario table: later scenarios (backup, restore, info, remove) are
 * added here. */
static const struct scenario {
    /* The word given on the command line, also used as the label of the messages. */
    const char *name;
    const char *what;
    /* Runs in a child with its own struct host and reports through its failure count, not through
       a return value. */
    void (*run)(struct host *);
} scenarios[] = {
    {"startup-2.0", "initialise through 2.0 and check the item lists", scenario_startup20},
    {"startup-1.1", "initialise through 1.1 and drive the 1.1 entries", scenario_startup11},
    {"command", "run commands through sbtcommand, never through a shell", scenario_command},
    {"road-2.0", "back a piece up, restore, compare and remove it through 2.0", scenario_road20},
    {"faults-2.0", "failures with their codes, each followed by a good piece", scenario_faults20},
    {"road-1.1", "back a piece up, restore, compare and remove it through 1.1", scenario_road11},
    {"pair-2.0", "two processes at once, each with a piece of its own", scenario_pair20},
};

#define NSCENARIOS (sizeof scenarios / sizeof scenarios[0])

/* Names that stand for several scenarios. */
static const struct group {
    const char *name;
    /* Room for three names and the NULL that ends the walk. The names must exist in the scenario
       table, since main runs what find_scenario() returns without testing it. */
    const char *members[4];
} groups[] = {
    {"startup", {"startup-2.0", "startup-1.1", NULL}},
    {"road", {"road-2.0", "road-1.1", NULL}},
};

/* Does not return, and main relies on that after a bad argument or an unknown name. Status 2 sets
   a usage error apart from failed scenarios, which give 1. */
static void usage(void) {
    fprintf(stderr, "usage: vdx-host --library PATH [--home DIR] [--size BYTES] [--block BYTES] "
                    "[--sent FILE] [--back FILE] SCENARIO...\nscenarios:\n");
    for (size_t i = 0; i < NSCENARIOS; i++)
        fprintf(stderr, "  %-12s %s\n", scenarios[i].name, scenarios[i].what);
    for (size_t i = 0; i < sizeof groups / sizeof groups[0]; i++) {
        fprintf(stderr, "  %-12s", groups[i].name);
        for (const char *const *m = groups[i].members; *m; m++)
            fprintf(stderr, " %s", *m);
        fputc('\n', stderr);
    }
    exit(2);
}

/* NULL is not an error yet: main then tries the name as a group. */
static const struct scenario *find_scenario(const char *name) {
    for (size_t i = 0; i < NSCENARIOS; i++)
        if (strcmp(scenarios[i].name, name) == 0)
            return &scenarios[i];
    return NULL;
}

/* Runs one scenario in a child process; 0 when it passed. */
static int run_one(struct host *base, const struct scenario *s) {
    /* Empties the buffers before the fork, so the child does not print the parent's pending text a
       second time. */
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) {
        perror("vdx-host: fork");
        return 1;
    }
    if (pid == 0) {
        /* The scenario changes the child's copy; library handle, trace path and failures disappear
           with the process. */
        struct host h = *base;
        current = s->name;
        s->run(&h);
        if (h.lib != NULL)
            dlclose(h.lib);
        if (h.failures == 0)
            note("ok");
        fflush(NULL);
        /* Skips the exit handlers inherited from the parent, hence the explicit flush above. */
        _exit(h.failures == 0 ? 0 : 1);
    }
    int status;
    /* A signal may interrupt the wait, which is then repeated; other errors count as a failed
       scenario. */
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return 1;
    /* A crash inside the library ends just the child. It is reported, counted as one failure, and
       the remaining scenarios still run. */
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "vdx-host: %s: killed by signal %d\n", s->name, WTERMSIG(status));
        return 1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

/* mkdir -p */
static int make_dir(const char *path) {
    char buf[1024];
    snprintf(buf, sizeof buf, "%s", path);
    /* Starts at the second character so that a leading slash does not yield an empty path. For
       /a/b the loop makes /a by cutting the text at the slash, and the call after the loop makes
       /a/b. */
    for (char *p = buf + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = '\0';
        /* A directory that is already there is fine. On another error the text stays cut at the
           failing part, so the final mkdir tries that same part and sets errno for the message. */
        if (mkdir(buf, 0700) != 0 && errno != EEXIST)
            break;
        *p = '/';
    }
    if (mkdir(buf, 0700) == 0 || errno == EEXIST)
        return 0;
    fprintf(stderr, "vdx-host: %s: %s\n", path, strerror(errno));
    return -1;
}

int main(int argc, char **argv) {
    struct host h;
    /* Zeroing sets lib to NULL, which run_one tests before dlclose, and libpath to NULL, which
       shows below that --library was not given. */
    memset(&h, 0, sizeof h);
    const char *home = NULL;
    const char *names[64];
    size_t nnames = 0;
    /* An option counts only with a value after it; as the last argument it falls through to
       usage(), as do unknown options and a 65th scenario name. The numbers are read with base 0,
       so 0x10000 works as well as 65536. */
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--library") == 0 && i + 1 < argc)
            h.libpath = argv[++i];
        else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            road.size = strtoull(argv[++i], NULL, 0);
        else if (strcmp(argv[i], "--block") == 0 && i + 1 < argc)
            road.block = (size_t)strtoull(argv[++i], NULL, 0);
        else if (strcmp(argv[i], "--sent") == 0 && i + 1 < argc)
            road.sent = argv[++i];
        else if (strcmp(argv[i], "--back") == 0 && i + 1 < argc)
            road.back = argv[++i];
        else if (strcmp(argv[i], "--home") == 0 && i + 1 < argc)
            home = argv[++i];
        else if (argv[i][0] != '-' && nnames < sizeof names / sizeof names[0])
            names[nnames++] = argv[i];
        else
            usage();
    }
    if (h.libpath == NULL || nnames == 0)
        usage();
    if (home == NULL) {
        /* A private home: the host never writes the real product home. */
        const char *tmp = getenv("TMPDIR");
        /* mkdtemp replaces the X's in place, so h.home then holds the real directory name. An
           empty TMPDIR is treated like an unset one. */
        snprintf(h.home, sizeof h.home, "%s/vdx-host.XXXXXX", tmp && *tmp ? tmp : "/tmp");
        if (mkdtemp(h.home) == NULL) {
            perror("vdx-host: mkdtemp");
            return 1;
        }
    } else {
        snprintf(h.home, sizeof h.home, "%s", home);
        if (make_dir(h.home) != 0)
            return 1;
    }
    /* Created up front because the error log path used by the checks lies in this directory. */
    char applogs[1100];
    snprintf(applogs, sizeof applogs, "%s/applogs", h.home);
    if (make_dir(applogs) != 0)
        return 1;

    int failed = 0;
    /* Names are taken in the order given and looked up as a scenario first, then as a group. An
       unknown name ends the program at that point, after the ones before it have run. */
    for (size_t n = 0; n < nnames; n++) {
        const struct scenario *s = find_scenario(names[n]);
        if (s != NULL) {
            failed += run_one(&h, s);
            continue;
        }
        const struct group *g = NULL;
        for (size_t i = 0; i < sizeof groups / sizeof groups[0]; i++)
            if (strcmp(groups[i].name, names[n]) == 0)
                g = &groups[i];
        if (g == NULL) {
            fprintf(stderr, "vdx-host: unknown scenario %s\n", names[n]);
            usage();
        }
        for (const char *const *m = g->members; *m; m++)
            failed += run_one(&h, find_scenario(*m));
    }
    if (failed)
        fprintf(stderr, "vdx-host: %d scenario(s) failed\n", failed);
    return failed ? 1 : 0;
}

// Session descriptions <-> attribute lists.
#include "client/sessdesc.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "client/index.h"
#include "client/levels.h"
#include "util/catalog.h"
#include "util/print.h"

namespace {

// Turns a session description into named attributes and reads such a list back into separate
// outputs. The mode names are indexed by the SESS_* numbers and serve both directions, so their
// order must match those numbers. The index name space has a pair of functions of its own because
// it can carry a name as well as a number. When it is missing on reading, the session mode
// supplies a default. Values that the writer leaves out come back as the presets the reader stores
// first.
const char *const kModeNames[] = {"save", "browse", "clone", "saveset consolidation", "repack"};

// Mode of an input text, -1 when unknown.
int mode_of(const char *text) {
    // An additional input spelling only: the writer uses "browse" for this mode, so a list read
    // with "recover" is not written back with the same text.
    if (std::strcmp(text, "recover") == 0)
        return SESS_BROWSE;
    for (int m = 0; m < 5; m++)
        if (std::strcmp(text, kModeNames[m]) == 0)
            return m;
    return -1;
}

void set_number(attrlist *list, const char *name, unsigned long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lu", n);
    attrlist_set(list, name, buf);
}

// First value of an attribute, null when absent or empty.
char *first_value(attrlist list, const char *name) {
    // The text still belongs to the list, so it must not be freed and is valid only as long as the
    // list keeps it.
    attr *a = attrlist_find(list, name);
    return a != nullptr && a->a_values != nullptr ? a->a_values->v_text : nullptr;
}

} // namespace

VDX_BEGIN_DECLS

int idxns2attrs(unsigned long index_ns, attrlist *attributes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lu", index_ns);
    char *end = nullptr;
    errno = 0;
    unsigned long back = std::strtoul(buf, &end, 10);
    // The text is read back and compared before the list is touched, so a failed conversion leaves
    // the attributes as they were.
    if (errno != 0 || *end != '\0' || back != index_ns) {
        dprintf(1, "got %s when converting %lu to a string!\n", buf, index_ns);
        return 0;
    }
    // The name lookup takes an int. Larger numbers skip it, since the cast could turn them into
    // some other value's name.
    const char *name = index_ns <= 0x7fffffffUL ? itoitype(static_cast<int>(index_ns)) : nullptr;
    if (name != nullptr)
        attrlist_set(attributes, "auth index name space", name);
    else
        attrlist_set(attributes, "auth index name space", nullptr);
    // The number goes in as a further value behind the name, or alone when there is no name. A
    // reader that does not know the name can then still use the number.
    attrlist_add(attributes, "auth index name space", buf);
    return 1;
}

int attr2idxns(unsigned long *index_ns_out, attrlist attributes) {
    unsigned long dummy;
    if (index_ns_out == nullptr)
        index_ns_out = &dummy;
    *index_ns_out = 0;
    attr *a = attrlist_find(attributes, "auth index name space");
    if (a == nullptr || a->a_values == nullptr)
        return 0;
    const char *first = a->a_values->v_text;
    int n = itypetoi(first);
    unsigned long ns = n < 0 ? 0 : static_cast<unsigned long>(n);
    dprintf(2, "name space '%s' converted to value %lu.\n", first, ns);
    // A number without a name is written alone: read it back as the number,
    // not as the name space 0.
    const char *number = a->a_values->v_next != nullptr ? a->a_values->v_next->v_text
                         : std::isdigit(static_cast<unsigned char>(first[0])) ? first
                                                                              : nullptr;
    // A result of 0 can mean an unknown name or the real name space 0, and the number settles
    // both. With the values "abc" and "7", an unknown "abc" gives 0 and the second value then
    // gives 7. A lone "7" that is no known name is its own number.
    if (ns == 0 && number != nullptr) {
        const char *text = number;
        dprintf(2, "name space conversion failed.  Trying numeric conversion.\n");
        // strtoul would accept leading blanks and a sign, so the first character must be a digit.
        if (!std::isdigit(static_cast<unsigned char>(text[0]))) {
            printerr(
                ztcatgets(Catd, 2, 903, "could not convert non-numeric name space value '%s'\n"),
                text);
            return 0;
        }
        char *end = nullptr;
        // strtoul reports overflow through errno but does not clear it on success, so an old error
        // would otherwise look like a failure here.
        errno = 0;
        ns = std::strtoul(text, &end, 10);
        if (errno != 0 || *end != '\0') {
            printerr(ztcatgets(Catd, 2, 902, "could not convert index name space value `%s'\n"),
                     text);
            return 0;
        }
    }
    dprintf(2, "returning name space value %lu.\n", ns);
    *index_ns_out = ns;
    return 1;
}

unsigned long defaultidxns(int mode) {
    // Modes 1 to 4, from browse to repack, use name space 0; save and values outside the known
    // modes use 1.
    unsigned long ns = mode >= 1 && mode <= 4 ? 0 : 1;
    dprintf(2, "index name space value is %lu.\n", ns);
    return ns;
}

errinfo *vdx_info2attrs(int mode, unsigned long index_ns, const char *client, const char *ssname,
                        unsigned long sstime, int level, unsigned long expiry, unsigned long esize,
                        int index_flag, const char *server, attrlist *attributes) {
    // The mode indexes kModeNames below, so it must be checked first. On this error nothing has
    // been added to the list yet.
    if (mode < 0 || mode > 4)
        return err_setstr(ERR_TYPE_SYSTEM, 22, ztcatgets(Catd, 2, 136, "unknown ctxmode mode %d\n"),
                          mode);
    attrlist_set(attributes, "auth mode", kModeNames[mode]);
    idxns2attrs(index_ns, attributes);
    if (client != nullptr)
        attrlist_set(attributes, "auth index", client);
    if (ssname != nullptr)
        attrlist_set(attributes, "auth ssname", ssname);
    // Leaving out a zero loses nothing, because vdx_attrs2info presets its number outputs to 0.
    if (sstime != 0)
        set_number(attributes, "auth sstime", sstime);
    if (level != LEVEL_NONE)
        attrlist_set(attributes, "auth level", leveltoname(level));
    if (expiry != 0)
        set_number(attributes, "auth expiry", expiry);
    if (esize != 0)
        set_number(attributes, "auth esize", esize);
    if (index_flag == SESS_INDEX_NO)
        attrlist_set(attributes, "store index entries", "No");
    else if (index_flag == SESS_INDEX_YES)
        attrlist_set(attributes, "store index entries", "Yes");
    if (server != nullptr)
        attrlist_set(attributes, "auth server", server);
    return nullptr;
}

errinfo *vdx_attrs2info(attrlist attributes, int *mode_out, unsigned long *index_ns_out,
                        char **client_out, char **ssname_out, unsigned long *sstime_out,
                        int *level_out, unsigned long *expiry_out, unsigned long *esize_out,
                        int *index_flag_out, char **server_out) {
    // All requested outputs get their presets before anything is parsed, so they hold defined
    // values even when a mode error returns early.
    if (mode_out != nullptr)
        *mode_out = 0;
    if (index_ns_out != nullptr)
        *index_ns_out = 0;
    for (char **t : {client_out, ssname_out, server_out})
        if (t != nullptr)
            *t = nullptr;
    for (unsigned long *n : {sstime_out, expiry_out, esize_out})
        if (n != nullptr)
            *n = 0;
    if (level_out != nullptr)
        *level_out = LEVEL_NONE;
    if (index_flag_out != nullptr)
        *index_flag_out = 0;

    // The mode is looked up even if the caller did not ask for it, because the name space default
    // depends on it. A missing or unknown mode is an error only when mode_out is given.
    int mode = -1;
    const char *mtext = first_value(attributes, "auth mode");
    if (mtext != nullptr)
        mode = mode_of(mtext);
    if (mode_out != nullptr) {
        if (mtext == nullptr)
            return err_setstr(ERR_TYPE_SYSTEM, 22, "%s", ztcatgets(Catd, 2, 137, "no mode found"));
        if (mode < 0)
            return err_setstr(ERR_TYPE_SYSTEM, 22,
                              ztcatgets(Catd, 2, 138, "unknown ctxmode mode `%s'\n"), mtext);
        *mode_out = mode;
    }
    // With no usable name space, mode "clone" gives 0 and mode "save" gives 1. Without a known
    // mode the 0 stored by attr2idxns stands.
    if (index_ns_out != nullptr && !attr2idxns(index_ns_out, attributes) && mode >= 0)
        *index_ns_out = defaultidxns(mode);

    const struct {
        char **out;
        const char *name;
    } texts[] = {
        {client_out, "auth index"}, {ssname_out, "auth ssname"}, {server_out, "auth server"}};
    for (const auto &t : texts)
        if (t.out != nullptr)
            *t.out = first_value(attributes, t.name);
    const struct {
        unsigned long *out;
        const char *name;
    } numbers[] = {
        {sstime_out, "auth sstime"}, {expiry_out, "auth expiry"}, {esize_out, "auth esize"}};
    for (const auto &n : numbers)
        if (n.out != nullptr)
            if (const char *v = first_value(attributes, n.name))
                *n.out = std::strtoul(v, nullptr, 10);
    if (level_out != nullptr)
        if (const char *v = first_value(attributes, "auth level"))
            *level_out = nametolevel(v);
    // Exactly "No" means no and other text means yes. An absent attribute leaves the preset 0,
    // which is neither flag value.
    if (index_flag_out != nullptr)
        if (const char *v = first_value(attributes, "store index entries"))
            *index_flag_out = std::strcmp(v, "No") == 0 ? SESS_INDEX_NO : SESS_INDEX_YES;
    return nullptr;
}

VDX_END_DECLS

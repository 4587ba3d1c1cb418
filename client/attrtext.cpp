// Display texts of product attribute names, values and outcome words.
#include "client/attrtext.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "resdb/attrprint.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/vdxdate.h"

namespace {

// The text is both the key a caller's word is compared with and the default handed to the
// catalogue lookup, so changing its spelling changes which inputs match.
struct named_text {
    const char *text;
    int number;
};

// Set 2: product attribute names.
constexpr named_text kNames[] = {
    {"remote access", 154},  {"server OS type", 1966},
    {"client OS type", 905}, {"Vardex version", 906},
    {"CPUs", 907},
};

// Set 2: product attribute values.
constexpr named_text kValues[] = {
    {"Yes", 909},
    {"No", 910},
    {"initialize unload", 168},
    {"eject initialize", 169},
    {"Load", 171},
    {"Unload", 172},
    {"Label", 173},
    {"Inventory", 174},
    {"Verify", 175},
    {"Add", 176},
    {"Remove", 177},
    {"Release Device", 178},
    {"Set cleaning cartridge uses left", 179},
    {"ADIC-1200c/ADIC-1200d", 180},
    {"ADIC-1200c", 181},
    {"ADIC-VLS", 182},
    {"ARC-DiamondBack", 183},
    {"Disabled", 184},
    {"Enabled", 185},
    {"scheduled", 186},
    {"running", 187},
    {"completed", 188},
    {"failed", 189},
    {"AixOS", 911},
    {"AviionOS", 912},
    {"ClipperOS", 913},
    {"DecAxpOS", 914},
    {"DOS", 915},
    {"HpOS", 916},
    {"HpMpeOS", 917},
    {"Linux", 918},
    {"MacOS", 919},
    {"NetWareOS", 921},
    {"OS/2", 922},
    {"Sco", 923},
    {"Sco v4", 924},
    {"SequentOS", 925},
    {"SgiOS", 926},
    {"SinixOS", 927},
    {"Solaris on Intel", 928},
    {"Solaris", 929},
    {"Solaris PPC", 930},
    {"SunOS", 931},
    {"UnixWare", 932},
    {"Windows 3.1x", 933},
    {"Windows 95", 934},
    {"Windows NT Server on Intel", 935},
    {"Windows NT Workstation on Intel", 936},
    {"Windows NT Server on Alpha", 937},
    {"Windows NT Workstation on Alpha", 938},
    {"UX/4800", 939},
};

// Set 2: outcome words at the start of status messages.
constexpr named_text kOutcomes[] = {
    {"succeeded", 949},
    {"failed", 920},
    {"abandoned", 950},
    {"was never started", 951},
};

// Exact, case-sensitive scan. The table size is deduced from the array, so the tables need no end
// marker. The text must not be null; the callers test that first.
template <size_t N> const named_text *find(const named_text (&table)[N], const char *text) {
    for (const auto &t : table)
        if (strcmp(t.text, text) == 0)
            return &t;
    return nullptr;
}

// Falls back to the table's own pointer when the lookup gives null, so the result can always be
// shown.
const char *text_of(const named_text &t) {
    const char *s = ztcatgets(Catd, CAT_SET_CLIENT, t.number, t.text);
    return s != nullptr ? s : t.text;
}

// Holds the last message i18n_fmsg put together on this thread. A pointer it returned stays good
// only until the next translated message on the same thread.
thread_local std::string fmsg_text;

} // namespace

const char *i18n_vdxattr(const char *name) {
    if (name == nullptr)
        return nullptr;
    // The product table is asked first, so its text wins over the protocol's for a name both know.
    if (const named_text *t = find(kNames, name))
        return text_of(*t);
    return i18n_rapattr(name);
}

const char *i18n_vdxval(const char *value) {
    if (value == nullptr)
        return nullptr;
    if (const named_text *t = find(kValues, value))
        return text_of(*t);
    return i18n_rapval(value);
}

const char *i18n_fmsg(const char *text) {
    if (text == nullptr)
        return nullptr;
    // No outcome word is the beginning of another, so the order of the table does not affect the
    // match.
    for (const auto &t : kOutcomes) {
        size_t n = strlen(t.text);
        if (strncmp(text, t.text, n) == 0) {
            const char *word = text_of(t);
            // Comparing pointers is enough to see that nothing was translated; the caller's text
            // then goes back without a copy.
            if (word == t.text)
                return text;
            // Only the leading word is replaced. For "failed: no space", n is 6 and the tail ": no
            // space" is appended to the translated word.
            fmsg_text.assign(word);
            fmsg_text.append(text + n);
            return fmsg_text.c_str();
        }
    }
    return text;
}

int get_longestlength(const reslist *list, const char *name) {
    if (name == nullptr)
        return 0;
    bool is_date = strcmp(name, "last start") == 0 || strcmp(name, "start time") == 0;
    int longest = 0;
    // Resources without the attribute, or with no value for it, do not count; an empty list gives
    // 0.
    for (const reslist *r = list; r != nullptr; r = r->rl_next) {
        const attr *a = attrlist_find(r->rl_res.res_attrs, name);
        if (a == nullptr || a->a_values == nullptr)
            continue;
        const char *text = a->a_values->v_text;
        char date[600]; // the size the date printers fill
        // Dates are parsed and printed again in the locale's form, because that form's width
        // decides the column.
        if (is_date)
            text = i18n_long_time(vdx_getdate(text), date);
        int w = utf8_ttystrlen(text);
        if (w > longest)
            longest = w;
    }
    return longest;
}

int mbs_strlen(const char *text) {
    if (text == nullptr)
        return 0;
    char *plain = strdup(text);
    if (plain == nullptr)
        return -1;
    // Works on the copy because the identifiers are removed in place.
    strip_msg_ids(plain);
    size_t len = strlen(plain);
    // A locale character never takes more bytes than four of UTF-8's.
    size_t size = 4 * len + 4;
    char *local = static_cast<char *>(malloc(size + 1));
    if (local == nullptr) {
        free(plain);
        return -1;
    }
    // One byte more than the size passed here was allocated. For 10 bytes of text the size is 44
    // and the buffer 45.
    int used = ansi_mbs(local, plain, size);
    // The sign is tested before the cast, since a negative result would turn into a huge size_t.
    // Any result other than the stripped length counts as a failed conversion.
    int n = used >= 0 && static_cast<size_t>(used) == len ? ansi_mbslen(local) : -1;
    free(local);
    free(plain);
    return n;
}

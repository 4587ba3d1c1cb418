// Message catalogue, locale start-up, answer letters and message identifiers.
#include "util/catalog.h"

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codeset.h"
#include "util/diag.h"
#include "util/print_format_int.h"
#include "util/print_io_int.h"
#include "util/utf8.h"

// Finds the translated text for a message, falling back to the caller's English default, and
// builds, reads, strips and compares the bracketed identifiers that texts may carry. init_locales
// comes first: it reads the language name, sets the process locale, opens the catalogue into Catd
// and loads the character set converters. ztcatgets then goes through lookup, which returns either
// the default itself or a copy in a shared ring of buffers. The yes/no style answer tests use the
// same lookup, so they follow the catalogue's language.
VDX_BEGIN_DECLS
nl_catd Catd = reinterpret_cast<nl_catd>(-1);
VDX_END_DECLS

namespace {

// Matches the value catopen returns on failure, and is also what Catd holds until a catalogue is
// opened.
const nl_catd no_catd = reinterpret_cast<nl_catd>(-1);

// A returned text lasts until the twentieth later request for a buffer. lookup and i18n_3 draw
// from the same ring.
constexpr int ring_count = 20;
char ring[ring_count][ZTCAT_BUFSIZE];
int ring_next = 0;

char *next_ring() {
    char *b = ring[ring_next];
    ring_next = (ring_next + 1) % ring_count;
    return b;
}

// Locale state.
char *lang_subdir = nullptr;
char locale_line[101];
char *rap_locale = nullptr;
char *user_locale = nullptr;
gl_lc_t *named_lc = nullptr;
gl_lc_t *portable_lc = nullptr;
gl_lc_t *utf8_lc = nullptr;
gl_cv_t *ansi_codeset = nullptr; // UTF-8 to the locale's character set
gl_cv_t *utf8_codeset = nullptr; // the locale's character set to UTF-8
bool locale_ready = false;

// The converters are withdrawn from their user before they are unloaded, and unloaded before the
// locales they were built from. Cleared handles make a second call harmless.
void release_codesets() {
    locale_ready = false;
    zt_set_locale_codesets(nullptr, nullptr);
    if (ansi_codeset)
        gl_cv_unload(ansi_codeset);
    if (utf8_codeset)
        gl_cv_unload(utf8_codeset);
    ansi_codeset = utf8_codeset = nullptr;
    for (gl_lc_t **lc : {&named_lc, &portable_lc, &utf8_lc}) {
        if (*lc)
            gl_lc_unload(*lc);
        *lc = nullptr;
    }
}

// Test modes.
bool test_mode = false;
bool japanese = false;
int denominator = 0;
bool identifier_mode = false;

char *dup_or_null(const char *s) {
    return s ? strdup(s) : nullptr;
}

// The old string is freed before the new one is copied, so s must not point into the slot's own
// storage.
void replace(char *&slot, const char *s) {
    std::free(slot);
    slot = dup_or_null(s);
}

// Copies at most room - 1 bytes of s to out, never splitting a UTF-8 character.
std::size_t copy_cut(char *out, std::size_t room, const char *s) {
    std::size_t n = std::strlen(s);
    // room must be at least 1. s[n] is the first byte left out; if it is a continuation byte, the
    // cut falls inside a character and moves back to its start. With room 4, "ab" plus a two-byte
    // character is cut to "ab".
    if (n >= room) {
        n = room - 1;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(out, s, n);
    out[n] = '\0';
    return n;
}

// Besides the digits, '0' separates set from number, '-' joins gathered identifiers and 'Z' stands
// for a negative value.
bool is_id_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'W') || c == '-' || c == 'Z';
}

// '0' is not a digit here, which frees it to be the separator. '1' to '9' mean 0 to 8, 'A' to 'W'
// mean 9 to 31.
bool is_digit32(char c) {
    return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'W');
}

int digit_value(char c) {
    return c <= '9' ? c - '1' : c - 'A' + 9;
}

// Length of the message identifier starting at p (its blank), 0 when none;
// the identifier must end before `end` (null: no bound).
std::size_t id_length(const char *p, const char *end) {
    // At least one identifier character is needed between the brackets, and the closing bracket
    // must also lie before end. For " [I099]" the result is 7, blank and brackets included.
    auto before = [&](const char *q) { return end == nullptr || q < end; };
    if (!before(p) || p[0] != ' ' || !before(p + 1) || p[1] != '[')
        return 0;
    const char *q = p + 2;
    while (before(q) && is_id_char(*q))
        ++q;
    if (q == p + 2 || !before(q) || *q != ']')
        return 0;
    return static_cast<std::size_t>(q - p) + 1;
}

// All negative values become 'Z', and zero yields no digits at all. 264 is 8 * 32 + 8 and gives
// "99".
void put_base32(std::string &out, int v) {
    if (v < 0) {
        out += 'Z';
        return;
    }
    // Seven digits of five bits cover any non-negative int. They are produced lowest first and
    // written out in reverse.
    char digits[8];
    int n = 0;
    unsigned u = static_cast<unsigned>(v);
    while (u != 0) {
        unsigned d = u % 32;
        digits[n++] = d < 9 ? static_cast<char>('1' + d) : static_cast<char>('A' + d - 9);
        u /= 32;
    }
    while (n > 0)
        out += digits[--n];
}

// Compares skipping identifiers; n bounds both texts (SIZE_MAX: unbounded).
int compare(const char *a, const char *b, std::size_t n, bool fold) {
    const char *ea = nullptr, *eb = nullptr;
    if (n != SIZE_MAX) {
        // The bound counts raw bytes, identifiers included. An identifier cut by the bound is not
        // recognised, so its leading bytes are compared as text.
        ea = a + strnlen(a, n);
        eb = b + strnlen(b, n);
    }
    for (;;) {
        // Runs as a loop because several identifiers may follow one another directly.
        while (std::size_t k = id_length(a, ea))
            a += k;
        while (std::size_t k = id_length(b, eb))
            b += k;
        // The end of a text counts as 0, so the shorter of two texts with a common start sorts
        // first.
        bool enda = *a == '\0' || (ea && a >= ea);
        bool endb = *b == '\0' || (eb && b >= eb);
        int ca = enda ? 0 : static_cast<unsigned char>(*a);
        int cb = endb ? 0 : static_cast<unsigned char>(*b);
        // Folding works on single bytes under the current C locale; multibyte characters are not
        // folded as a whole.
        if (fold) {
            ca = std::tolower(ca);
            cb = std::tolower(cb);
        }
        if (ca != cb || enda || endb)
            return ca - cb;
        ++a;
        ++b;
    }
}

// Answer starts with one of the two letters of set 17.
int answer_is(const char *answer, int lower_no, const char *lower, int upper_no,
              const char *upper) {
    // Only the beginning has to match, so "yes" passes for the letter "y". A null answer matches
    // nothing.
    if (answer == nullptr)
        return 0;
    for (int k = 0; k < 2; ++k) {
        char letter[ZTCAT_BUFSIZE];
        // The lookup may return the caller's literal, and strip_msg_ids writes in place, so the
        // letter needs its own copy. Without the stripping, identifier mode would add a suffix
        // that no answer starts with.
        copy_cut(letter, sizeof letter,
                 k == 0 ? ztcatgets(Catd, 17, lower_no, lower)
                        : ztcatgets(Catd, 17, upper_no, upper));
        strip_msg_ids(letter);
        std::size_t n = std::strlen(letter);
        // An empty letter in the catalogue would otherwise match every answer.
        if (n > 0 && std::strncmp(answer, letter, n) == 0)
            return 1;
    }
    return 0;
}

std::string join(const char *a, const char *b);

// Loads the named locale, the portable C locale and both converters; the
// converters are used only when all four loaded.
void catalog_load_codesets(const char *line) {
    locale_ready = false;
    zt_set_locale_codesets(nullptr, nullptr);
    std::string named(line);
    // Everything from the first dot on is replaced: "xx.abc" becomes "xx.utf8", and a name without
    // a dot just gets the ending.
    std::string utf8 = named.substr(0, named.find('.')) + ".utf8";
    // The reason is read from _gl_ext_errno, so this must run straight after the failed load.
    // Codes not listed produce no message.
    auto lc_failed = [](const char *what) {
        switch (_gl_ext_errno) {
        case GL_ENOMEM:
            vdx::util::debug(1, "gl_lc_load() failed for \"%s\": not enough memory.\n", what);
            break;
        case GL_EBADSPEC:
            vdx::util::debug(1, "gl_lc_load() failed for \"%s\": bad lc spec string.\n", what);
            break;
        case GL_ENOFILE:
            vdx::util::debug(
                1, "gl_lc_load() failed for \"%s\": cannot find registry or lc object file.\n",
                what);
            break;
        case GL_ETOOLONG:
            vdx::util::debug(
                1,
                "gl_lc_load() failed for \"%s\": constructed locale object file name\ntoo "
                "long.\n",
                what);
            break;
        case GL_EBADFORMAT:
            vdx::util::debug(1, "gl_lc_load() failed for \"%s\": bad lc object file format.\n",
                             what);
            break;
        case GL_EWIDE:
            vdx::util::debug(
                1,
                "gl_lc_load() failed for \"%s\": locale's characters too wide for\nGLS "
                "library.\n",
                what);
            break;
        default:
            break;
        }
    };
    auto cv_failed = [](const char *from, const char *to) {
        switch (_gl_ext_errno) {
        case GL_ENOMEM:
            vdx::util::debug(1, "gl_cv_load() failed for \"%s to %s\": not enough memory.\n", from,
                             to);
            break;
        case GL_EBADSPEC:
            vdx::util::debug(1, "gl_cv_load() failed for \"%s to %s\": bad lc spec string.\n", from,
                             to);
            break;
        case GL_ENOFILE:
            vdx::util::debug(
                1,
                "gl_cv_load() failed for \"%s to %s\": cannot find registry or cv object\nfile, "
                "or bad cv object file format.\n",
                from, to);
            break;
        default:
            break;
        }
    };
    // Handles from an earlier call are released before the loads below overwrite them.
    release_codesets();
    if (gl_lc_load(named.c_str(), &named_lc) != 0) {
        lc_failed(named.c_str());
        return;
    }
    if (gl_lc_load("os/portable/C", &portable_lc) != 0) {
        lc_failed("os/portable/C");
        return;
    }
    if (gl_lc_load(utf8.c_str(), &utf8_lc) != 0) {
        lc_failed(utf8.c_str());
        return;
    }
    if (gl_cv_load(named_lc, utf8_lc, &utf8_codeset) != 0) {
        // A failed load must leave null here, because release_codesets unloads every converter
        // handle that is not null.
        utf8_codeset = nullptr;
        cv_failed(named.c_str(), utf8.c_str());
        return;
    }
    if (gl_cv_load(utf8_lc, named_lc, &ansi_codeset) != 0) {
        ansi_codeset = nullptr;
        cv_failed(utf8.c_str(), named.c_str());
        return;
    }
    locale_ready = true;
    zt_set_locale_codesets(utf8_codeset, ansi_codeset);
}

// No slash is added after an empty or null first part, so the result is then a relative path. b
// must not be null.
std::string join(const char *a, const char *b) {
    std::string s(a ? a : "");
    if (!s.empty() && s.back() != '/')
        s += '/';
    s += b;
    return s;
}

} // namespace

static char *lookup(nl_catd catd, int set, int number, const char *deflt, bool check);

// Differs from ztcatgets only in skipping the comparison of format arguments, so a result used as
// a format may not fit the caller's arguments.
char *vdx::util::ztcatgets_unchecked(nl_catd catd, int set, int number, const char *deflt) {
    return lookup(catd, set, number, deflt, false);
}

// init_locales switches this mode off through print_identifiers, so it has to be set after
// start-up.
void vdx::util::catalog_set_identifier_mode(int on) {
    identifier_mode = on != 0;
}
int vdx::util::catalog_identifier_mode(void) {
    return identifier_mode;
}

VDX_BEGIN_DECLS

VDX_END_DECLS

static char *lookup(nl_catd catd, int set, int number, const char *deflt, bool check) {
    if (deflt == nullptr)
        deflt = "";
    // Until initialisation is done callers get their default back. The exception is the version
    // message, the same one ztcatopen checks.
    if (!vdx::util::init_done() && !(set == 17 && number == 264))
        return const_cast<char *>(deflt);
    const char *text = deflt;
    if (catd != no_catd && catd != nullptr && set > 0 && number > 0) {
        const char *found = catgets(catd, set, number, deflt);
        // A translated format must take the same arguments as the English one:
        // anything else would read the caller's arguments as other types.
        if (found != nullptr && found != deflt &&
            (!check || vdx::util::fmt::same_arguments(found, deflt)))
            text = found;
    }
    // Defaults that begin with a slash are left unpadded in test mode.
    bool pad = test_mode && deflt[0] != '/';
    // An unchanged default comes back as the caller's own pointer and uses no ring buffer, so
    // results must not be written to.
    if (!pad && !identifier_mode && text == deflt)
        return const_cast<char *>(deflt);
    // Catalogue text is always copied here, so closing the catalogue later does not invalidate a
    // text already returned.
    char *out = next_ring();
    std::size_t at = 0;
    // Room kept for an identifier suffix in identifier mode.
    const std::size_t reserve = identifier_mode ? 24 : 0;
    if (pad) {
        if (japanese) {
            at = copy_cut(out, ZTCAT_BUFSIZE, "\xEF\xBD\xAB");
        } else {
            // A denominator of zero or less from the debug file becomes 3, which also prevents a
            // division by zero. A default of 12 bytes then gets 12 / 3 = 4 filler letters after
            // the two lead bytes.
            int denom = denominator < 1 ? 3 : denominator;
            std::size_t k = std::strlen(deflt) / static_cast<std::size_t>(denom);
            if (k < 2)
                k = 1;
            // The 3 covers the two lead bytes and the terminator. At this limit copy_cut below
            // still gets a room of exactly 1; a longer filler would make that unsigned subtraction
            // wrap.
            if (k > ZTCAT_BUFSIZE - 3 - reserve)
                k = ZTCAT_BUFSIZE - 3 - reserve;
            out[0] = '\xC3';
            out[1] = '\xA8';
            std::memset(out + 2, 'x', k);
            at = 2 + k;
            out[at] = '\0';
        }
    }
    copy_cut(out + at, ZTCAT_BUFSIZE - at - reserve, text);
    // The longest suffix is 2 + 7 + 1 + 7 + 1 = 18 bytes, which fits in the reserve of 24.
    if (identifier_mode)
        append_msg_suffix(out, set, number);
    return out;
}

VDX_BEGIN_DECLS

char *ztcatgets(nl_catd catd, int set, int number, const char *deflt) {
    return lookup(catd, set, number, deflt, true);
}

nl_catd ztcatopen(const char *name, int flag) {
    if (lang_subdir == nullptr)
        return no_catd;
    std::string file;
    // Null and "vdx" both select the default file. Other names get ".cat" unless they contain a
    // dot, and a name with a slash is used as a path unchanged.
    if (name != nullptr && std::strcmp(name, "vdx") != 0) {
        file = name;
        if (std::strchr(name, '.') == nullptr)
            file += ".cat";
    } else {
        file = "vardexmc.cat";
    }
    // The catalogue lives in the language's directory under "gls".
    std::string path =
        file.find('/') != std::string::npos
            ? file
            : join(join(join(vdx::util::appdir(), "gls").c_str(), lang_subdir).c_str(),
                   file.c_str());
    nl_catd cd = catopen(path.c_str(), flag);
    if (cd == no_catd) {
        vdx::util::debug(1, "Message catalog \"%s\" NOT found.\n", path.c_str());
        return no_catd;
    }
    const char *version = catgets(cd, 17, 264, "");
    if (version == nullptr)
        version = "";
    // A catalogue without a version message is accepted; only a different, non-empty version is
    // refused, and the handle is closed before returning.
    if (std::strcmp(version, "#1") != 0 && version[0] != '\0') {
        vdx::util::debug(1, "Message catalog \"%s\" incompatible version.\n", path.c_str());
        catclose(cd);
        return no_catd;
    }
    vdx::util::debug(1, "Message catalog \"%s\" found.\n", path.c_str());
    return cd;
}

int ztcatclose(nl_catd catd) {
    if (catd == no_catd)
        return -1;
    return catclose(catd);
}

void init_locales(const char *name, const char *locale) {
    // 1. The locale-name file.
    std::string gls = join(vdx::util::appdir(), "gls");
    std::string lang_file = join(gls.c_str(), "GL_LANG");
    // Clearing first leaves an empty name when the file is absent or has no line.
    std::memset(locale_line, 0, sizeof locale_line);
    replace(lang_subdir, nullptr);
    if (FILE *f = vdx::util::open_read(lang_file.c_str())) {
        char line[sizeof locale_line];
        // A locale name is ASCII: it is read as it stands.
        if (fgets(line, sizeof line, f) != nullptr) {
            // Cutting at the first CR or LF handles both kinds of line end.
            line[std::strcspn(line, "\r\n")] = '\0';
            copy_cut(locale_line, sizeof locale_line, line);
            vdx::util::debug(1, "Locale \"%s\" found.\n", locale_line);
            std::string lang(locale_line);
            // The directory is the name up to its first dot, while locale_line keeps the full name
            // for the converters.
            lang = lang.substr(0, lang.find('.'));
            replace(lang_subdir, lang.c_str());
        }
        fclose(f);
    } else {
        vdx::util::debug(1, "Cannot open file \"%s\".\n", lang_file.c_str());
    }

    // 2. The resource layer's locale.
    replace(rap_locale, setlocale(LC_ALL, "C"));

    release_codesets();
    if (lang_subdir != nullptr) {
        // 3. The user's locale, the catalogue and the converters.
        replace(user_locale, setlocale(LC_ALL, locale ? locale : ""));
        print_identifiers();
        // ztcatopen needs lang_subdir from step 1, and the old handle is closed before the new one
        // replaces it. If no catalogue is found, Catd holds the failure value and lookups give
        // defaults.
        if (Catd != no_catd)
            catclose(Catd);
        Catd = ztcatopen(name, 0);
        catalog_load_codesets(locale_line);
    } else {
        // 4. No locale: every stream carries UTF-8 unchanged.
        replace(user_locale, rap_locale);
        print_identifiers();
        Mast_flag += 1;
    }

    // 5. Test modes.
    if (lang_subdir != nullptr) {
        std::string dbg = join(vdx::util::appdir(), "debug");
        if (vdx::util::exists(join(dbg.c_str(), "de_test").c_str())) {
            test_mode = true;
            vdx::util::debug(1, "In \"Mock German\" test mode.\n");
        }
        // When both files exist this mode wins, because lookup tests japanese before it computes
        // the filler.
        if (vdx::util::exists(join(dbg.c_str(), "ja_test").c_str())) {
            test_mode = true;
            japanese = true;
            vdx::util::debug(1, "In \"Mock Japanese\" test mode.\n");
        }
        if (FILE *f = vdx::util::open_read(join(dbg.c_str(), "de_denom").c_str())) {
            int d = 0;
            if (fscanf(f, "%d", &d) == 1) {
                denominator = d;
                vdx::util::debug(1, "Mock padding denominator set to %u.\n",
                                 static_cast<unsigned>(d));
            }
            fclose(f);
        }
    }
}

// This and the next two return the stored pointer itself. The next init_locales frees it, so
// callers must neither free nor keep it.
char *get_lang_subdir(void) {
    return lang_subdir;
}
char *get_rap_locale(void) {
    return rap_locale;
}
char *get_user_locale(void) {
    return user_locale;
}

int equal_locales(const char *a, const char *b) {
    // Two nulls count as equal, a null and a string do not.
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}

int is_no(const char *answer) {
    return answer_is(answer, 10, "n", 11, "N");
}
int is_quit(const char *answer) {
    return answer_is(answer, 12, "q", 13, "Q");
}
int is_rename(const char *answer) {
    return answer_is(answer, 14, "r", 15, "R");
}
int is_yes(const char *answer) {
    return answer_is(answer, 16, "y", 17, "Y");
}

// Uses the same message as the upper-case half of is_no, so a prompt shows a letter that the
// answer test looks for.
char *i18n_char_no(void) {
    return ztcatgets(Catd, 17, 11, "N");
}
char *i18n_char_rename(void) {
    return ztcatgets(Catd, 17, 15, "R");
}
char *i18n_char_yes(void) {
    return ztcatgets(Catd, 17, 17, "Y");
}

char *i18n_3(const char *a, const char *b, const char *c) {
    // The parts are gathered before a buffer is requested, so they may themselves be ring texts.
    std::string s;
    s += a ? a : "";
    s += b ? b : "";
    s += c ? c : "";
    char *out = next_ring();
    copy_cut(out, ZTCAT_BUFSIZE, s.c_str());
    return out;
}

int mc_facility_id(int facility) {
    return facility | 0x800;
}
// Facility 1 and number 5 give 0x08010005. The sum is unsigned to avoid signed overflow, and a
// number above 0xFFFF would carry into the facility half.
int mc_message_id(int facility, int number) {
    return static_cast<int>((static_cast<unsigned>(mc_facility_id(facility)) << 16) +
                            static_cast<unsigned>(number));
}

// The buffer must have up to 18 spare bytes, since nothing here checks its size. Set 17 and number
// 264 append " [I099]".
char *append_msg_suffix(char *text, int set, int number) {
    if (text == nullptr)
        return nullptr;
    std::string s = " [";
    put_base32(s, set);
    s += '0';
    put_base32(s, number);
    s += ']';
    std::strcat(text, s.c_str());
    return text;
}

int from_base32(const char *text) {
    if (text == nullptr || *text == '\0' || *text == '0')
        return 0;
    if (*text == 'Z')
        return -1;
    // v is at most INT_MAX before each step, so the wider type cannot overflow. Reading stops at
    // the first character that is not a digit.
    long long v = 0;
    for (; is_digit32(*text); ++text) {
        v = v * 32 + digit_value(*text);
        if (v > INT_MAX) // identifiers never carry more than an int
            return INT_MAX;
    }
    return static_cast<int>(v);
}

// text must start just after the opening bracket: "I099]" gives set 17 and number 264. A number is
// required after the '0', and on failure the outputs stay untouched.
int extract_msg_suffix(const char *text, int *set_out, int *number_out) {
    if (text == nullptr || !is_id_char(*text))
        return -1;
    const char *p = text;
    while (is_id_char(*p) && *p != '0')
        ++p;
    if (*p != '0' || !(is_digit32(p[1]) || p[1] == 'Z'))
        return -1;
    int set = from_base32(text);
    int number = from_base32(p + 1);
    if (set_out)
        *set_out = set;
    if (number_out)
        *number_out = number;
    return 0;
}

char *strmsg(const char *text) {
    return strnmsg(text, nullptr);
}

// The result points at the blank before the bracket, not at the bracket.
char *strnmsg(const char *text, const char *end) {
    if (text == nullptr)
        return nullptr;
    for (const char *p = text; *p != '\0' && (end == nullptr || p < end); ++p)
        if (id_length(p, end) != 0)
            return const_cast<char *>(p);
    return nullptr;
}

char *strip_msg_ids(char *text) {
    if (text == nullptr || *text == '\0')
        return text;
    // The first character is always kept, so an identifier at the very start stays. Writing never
    // overtakes reading, which makes the in-place copy work.
    char *w = text + 1;
    for (const char *r = text + 1; *r != '\0';) {
        if (std::size_t k = id_length(r, nullptr)) {
            r += k;
            continue;
        }
        *w++ = *r++;
    }
    *w = '\0';
    return text;
}

// Turns "a [I099] b [I09A]" into "a b [I099-I09A]".
char *gather_msg_ids(char *text) {
    if (text == nullptr || *text == '\0')
        return text;
    constexpr std::size_t max_suffix = 100;
    std::string suffix;
    bool found = false;
    char *w = text + 1;
    for (const char *r = text + 1; *r != '\0';) {
        if (std::size_t k = id_length(r, nullptr)) {
            // Skips the blank and opening bracket and leaves out the closing one. An identifier
            // that would push the suffix past 100 bytes, closing bracket included, is removed from
            // the text but not listed.
            std::string_view content(r + 2, k - 3);
            std::size_t need = (suffix.empty() ? 2 : 1) + content.size() + 1;
            if (suffix.size() + need <= max_suffix) {
                suffix += suffix.empty() ? " [" : "-";
                suffix += content;
            }
            found = true;
            r += k;
            continue;
        }
        *w++ = *r++;
    }
    *w = '\0';
    if (!found || suffix.empty())
        return text;
    suffix += ']';
    // Before the trailing white space, so that a final line end stays last.
    std::size_t len = static_cast<std::size_t>(w - text);
    std::size_t cut = len;
    while (cut > 0 && std::isspace(static_cast<unsigned char>(text[cut - 1])))
        --cut;
    // The moved part includes the terminator. Each listed identifier freed at least as many bytes
    // as it takes in the suffix, so the text never outgrows its original length.
    std::memmove(text + cut + suffix.size(), text + cut, len - cut + 1);
    std::memcpy(text + cut, suffix.data(), suffix.size());
    return text;
}

// Identifiers do not count in this family of comparisons: "Not found [I099]" equals "Not found".
int ztstrcmp(const char *a, const char *b) {
    return compare(a, b, SIZE_MAX, false);
}
int ztstricmp(const char *a, const char *b) {
    return compare(a, b, SIZE_MAX, true);
}
int ztstrncmp(const char *a, const char *b, size_t n) {
    return n == 0 ? 0 : compare(a, b, n, false);
}
int ztstrnicmp(const char *a, const char *b, size_t n) {
    return n == 0 ? 0 : compare(a, b, n, true);
}

// Prints nothing; it only turns identifier mode off.
void print_identifiers(void) {
    identifier_mode = false;
}

VDX_END_DECLS

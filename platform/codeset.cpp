// Stands in for the locale library (GLS) of the original platform: locale
// objects and code-set converters over glibc's iconv, newlocale and
// nl_langinfo(CODESET). The locale library's names ("de_de.8859-1") map to
// glibc's ("de_DE.ISO-8859-1") through the table below.
#include "platform/codeset.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <new>
#include <string>

// Turns locale names into locale objects and converts text between their character sets.
// gl_lc_load splits a name, derives the glibc name and the iconv name and checks that iconv knows
// the latter; gl_cv_load opens a converter from two such objects, and gl_cv_mconv runs text
// through it. The converter keeps no reference to the locale objects, so they may be unloaded once
// it is open. Failures pass through fail into this one variable, which success does not clear, so
// it has meaning just after a failing call.
int _gl_ext_errno;

// The iconv descriptor carries the shift state from call to call, so a converter serves one text
// at a time.
struct gl_cv {
    iconv_t cd;
};

namespace {

struct CodesetName {
    const char *key; // lower case, without '-' and '_'
    const char *iconv_name;
};

// Keys must be in the form normalise produces, since they are compared exactly: "EUC-JP" and
// "euc_jp" both become "eucjp". A key with a capital or a hyphen would not be found.
const CodesetName codeset_table[] = {
    {"utf8", "UTF-8"},
    {"819", "ISO-8859-1"},
    {"latin1", "ISO-8859-1"},
    {"latin9", "ISO-8859-15"},
    {"ascii", "ANSI_X3.4-1968"},
    {"646", "ANSI_X3.4-1968"},
    {"ansix3.41968", "ANSI_X3.4-1968"},
    {"sjis", "SHIFT_JIS"},
    {"shiftjis", "SHIFT_JIS"},
    {"pck", "SHIFT_JIS"},
    {"ujis", "EUC-JP"},
    {"eucjp", "EUC-JP"},
    {"euckr", "EUC-KR"},
    {"ksc", "EUC-KR"},
    {"5601", "EUC-KR"},
    {"euccn", "GB2312"},
    {"gb", "GB2312"},
    {"gb2312", "GB2312"},
    {"gbk", "GBK"},
    {"gb18030", "GB18030"},
    {"big5", "BIG5"},
    {"euctw", "EUC-TW"},
    {"koi8r", "KOI8-R"},
    {"koi8u", "KOI8-U"},
};

// Takes a length because the code-set part may be followed by "@modifier" and not by a terminator.
std::string normalise(const char *s, size_t n) {
    std::string k;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '-' || c == '_')
            continue;
        k += static_cast<char>(std::tolower(c));
    }
    return k;
}

bool all_digits(const std::string &s, size_t from) {
    // An empty tail is refused, so that a bare "iso8859" does not become "ISO-8859-" with no part
    // number.
    if (from >= s.size())
        return false;
    for (size_t i = from; i < s.size(); i++)
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// The iconv name of a code-set part of a locale name ("8859-1", "utf8", ...).
std::string iconv_codeset(const char *s, size_t n) {
    std::string k = normalise(s, n);
    // The table must come before the digit rules: "5601" is four digits and would otherwise become
    // "CP5601" instead of "EUC-KR".
    for (const auto &e : codeset_table)
        if (k == e.key)
            return e.iconv_name;
    if (k.rfind("iso8859", 0) == 0 && all_digits(k, 7))
        return "ISO-8859-" + k.substr(7);
    // "8859-1" is normalised to "88591" and gives "ISO-8859-1"; "1252" falls through to the
    // four-digit rule and gives "CP1252".
    if (k.rfind("8859", 0) == 0 && all_digits(k, 4))
        return "ISO-8859-" + k.substr(4);
    if (k.rfind("cp", 0) == 0 && all_digits(k, 2))
        return "CP" + k.substr(2);
    if (k.size() == 4 && all_digits(k, 0))
        return "CP" + k;
    // The spelling is returned as given, not normalised; gl_lc_load then tests whether iconv
    // accepts it.
    return std::string(s, n);
}

bool iconv_knows(const std::string &codeset) {
    iconv_t cd = iconv_open("UTF-8", codeset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

// The character set of an installed glibc locale, or empty.
std::string glibc_codeset(const std::string &name) {
    locale_t loc = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        return {};
    // The name is copied before freelocale, as the string belongs to the locale object.
    std::string cs = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    return cs;
}

int fail(int err) {
    _gl_ext_errno = err;
    return -1;
}

} // namespace

extern "C" {

// A null or empty buffer returns null without setting _gl_ext_errno, while a failed load does set
// it. A name longer than the buffer is cut to fit.
const char *gl_codeset_of(const char *name, char *buf, size_t size) {
    gl_lc_t *lc = nullptr;
    if (!buf || size == 0 || gl_lc_load(name, &lc) < 0)
        return nullptr;
    std::snprintf(buf, size, "%s", lc->codeset);
    gl_lc_unload(lc);
    return buf;
}

int gl_lc_load(const char *name, gl_lc_t **out) {
    if (!out)
        return fail(GL_EBADSPEC);
    *out = nullptr;
    if (!name || !*name)
        return fail(GL_EBADSPEC);
    size_t len = std::strlen(name);
    if (len >= sizeof(gl_lc_t::name))
        return fail(GL_ETOOLONG);
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // The slash is admitted here for "os/portable/C" alone; other names containing one are
        // refused further down.
        if (!std::isalnum(c) && !std::strchr("_.-@/+", c))
            return fail(GL_EBADSPEC);
    }

    std::string glibc_name, codeset;
    if (std::strcmp(name, "os/portable/C") == 0 || std::strcmp(name, "C") == 0 ||
        std::strcmp(name, "POSIX") == 0) {
        glibc_name = "C";
        codeset = "ANSI_X3.4-1968";
    } else {
        if (std::strchr(name, '/'))
            return fail(GL_EBADSPEC);
        // language[_territory][.codeset][@modifier]
        const char *at = std::strchr(name, '@');
        // For "de_de.8859-1@euro", end stands at '@', lang_end at the dot and us at the
        // underscore. The parts become "de_DE", ".ISO-8859-1" and "@euro", joined in that order.
        const char *end = at ? at : name + len;
        const char *dot = static_cast<const char *>(std::memchr(name, '.', end - name));
        const char *lang_end = dot ? dot : end;
        if (lang_end == name)
            return fail(GL_EBADSPEC);
        // The search stops at the dot, so an underscore in the code set, as in "ja.euc_jp", does
        // not start a territory.
        const char *us = static_cast<const char *>(std::memchr(name, '_', lang_end - name));
        for (const char *p = name; p < (us ? us : lang_end); p++)
            glibc_name += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        if (us) {
            glibc_name += '_';
            for (const char *p = us + 1; p < lang_end; p++)
                glibc_name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        }
        std::string modifier = at ? std::string(at) : std::string();
        if (dot) {
            if (dot + 1 == end)
                return fail(GL_EBADSPEC);
            // When iconv knows the code set, the language and territory are not checked against
            // the installed locales.
            codeset = iconv_codeset(dot + 1, end - dot - 1);
            // A code set iconv does not know may still be an installed
            // locale's alias ("de_DE.utf8"-like spellings).
            if (!iconv_knows(codeset)) {
                std::string installed =
                    glibc_codeset(glibc_name + "." + std::string(dot + 1, end) + modifier);
                if (!installed.empty())
                    codeset = installed;
            }
            glibc_name += "." + codeset;
        } else {
            // Without a code set in the name, only an installed locale can tell which one applies.
            codeset = glibc_codeset(glibc_name + modifier);
            if (codeset.empty())
                return fail(GL_ENOFILE);
        }
        glibc_name += modifier;
        // Equality is refused too, because the terminator needs a byte; the copies below therefore
        // do not truncate.
        if (glibc_name.size() >= sizeof(gl_lc_t::glibc_name) ||
            codeset.size() >= sizeof(gl_lc_t::codeset))
            return fail(GL_ETOOLONG);
    }
    if (!iconv_knows(codeset))
        return fail(GL_ENOFILE);

    // Allocated after the last check, so the earlier failures have nothing to release and leave
    // *out null.
    gl_lc_t *lc = new (std::nothrow) gl_lc_t{};
    if (!lc)
        return fail(GL_ENOMEM);
    std::snprintf(lc->name, sizeof lc->name, "%s", name);
    std::snprintf(lc->glibc_name, sizeof lc->glibc_name, "%s", glibc_name.c_str());
    std::snprintf(lc->codeset, sizeof lc->codeset, "%s", codeset.c_str());
    *out = lc;
    return 0;
}

void gl_lc_unload(gl_lc_t *lc) {
    delete lc;
}

int gl_cv_load(const gl_lc_t *from, const gl_lc_t *to, gl_cv_t **out) {
    if (!out)
        return fail(GL_EBADSPEC);
    *out = nullptr;
    if (!from || !to)
        return fail(GL_EBADSPEC);
    // iconv_open takes the target first, the reverse of this function's parameters.
    iconv_t cd = iconv_open(to->codeset, from->codeset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return fail(errno == ENOMEM ? GL_ENOMEM : GL_ENOFILE);
    gl_cv_t *cv = new (std::nothrow) gl_cv_t{cd};
    if (!cv) {
        iconv_close(cd);
        return fail(GL_ENOMEM);
    }
    *out = cv;
    return 0;
}

void gl_cv_unload(gl_cv_t *cv) {
    if (!cv)
        return;
    iconv_close(cv->cd);
    delete cv;
}

void gl_cv_reset(gl_cv_t *cv) {
    if (cv)
        iconv(cv->cd, nullptr, nullptr, nullptr, nullptr);
}

int gl_cv_mconv(gl_cv_t *cv, const char **in, size_t *inleft, char **out, size_t *outleft) {
    if (!cv || !in || !*in || !inleft || !out || !*out || !outleft)
        return fail(GL_EBADCV);
    // The caller's errno is restored below; the outcome is reported through _gl_ext_errno instead.
    int saved = errno;
    size_t r = iconv(cv->cd, const_cast<char **>(in), inleft, out, outleft);
    int err = errno;
    if (r != static_cast<size_t>(-1)) {
        // Back to the initial shift state, so that stateful targets end cleanly.
        r = iconv(cv->cd, nullptr, nullptr, out, outleft);
        // The reset can itself write bytes, such as the closing escape sequence of ISO-2022-JP, so
        // GL_E2BIG may be reported with the input already used up.
        err = errno;
    }
    errno = saved;
    if (r != static_cast<size_t>(-1))
        return 0;
    switch (err) {
    case EINVAL:
        return fail(GL_EINCOMPLETE);
    case E2BIG:
        return fail(GL_E2BIG);
    default:
        return fail(GL_EILSEQ);
    }
}

} // extern "C"

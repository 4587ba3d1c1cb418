// Words of a text (in place) and command lines for the shell.
#include "util/tokenize.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/catalog.h"
#include "util/errinfo.h"
#include "util/print.h"
#include "util/ztinit.h"

namespace {

constexpr int kFirstTokens = 100;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

bool is_sep(const char *separators, char c) {
    return separators && c != '\0' && strchr(separators, c) != nullptr;
}

// Removes the backslash of every escape pair ("\x" becomes "x").
void strip_escapes(char *s) {
    char *d = s;
    for (; *s; s++) {
        if (*s == '\\' && s[1])
            s++;
        *d++ = *s;
    }
    *d = '\0';
}

// Finds where the word that starts at p ends, by the character that opened
// it; returns a pointer to the ending character (or to the terminator).
char *word_end(char *p, char opener, const char *separators, int quoting) {
    switch (opener) {
    case '\'':
    case '`':
        for (; *p && *p != opener; p++)
            if (*p == '\\' && p[1])
                p++;
        return p;
    case '"':
        if (quoting) {
            for (; *p && *p != '"'; p++)
                if (*p == '\\' && p[1])
                    p++;
            return p;
        }
        for (; *p && *p != '\n'; p++) {
            // A quote after a backslash stays in the word (p[-1] is at
            // worst the opening quote).
            if (*p == '"' && p[-1] != '\\')
                return p;
        }
        return p;
    case '(':
        while (*p && *p != ')' && *p != '\n')
            p++;
        return p;
    default:
        if (separators) {
            while (*p && !is_sep(separators, *p))
                p++;
        } else {
            while (*p && *p != ' ' && *p != '\t' && *p != ')' && *p != '\n')
                p++;
        }
        return p;
    }
}

} // namespace

VDX_BEGIN_DECLS

int tokenize(char *text, int *count_out, char ***vector_out, const char *separators, int quoting) {
    if (!count_out || !vector_out) {
        err_set(1, EINVAL);
        return 1;
    }
    int size = kFirstTokens;
    // One slot more than the words it holds, for the closing null.
    auto **vec = static_cast<char **>(xcalloc(static_cast<size_t>(size) + 1, sizeof(char *)));
    if (!vec) {
        err_setstr(1, ENOMEM, "%s", ztcatgets(Catd, 17, -1, "Cannot alloc for tokens\n"));
        return 1;
    }
    int count = 0;
    char *p = text ? text : const_cast<char *>("");
    for (;;) {
        while (*p) {
            if (is_sep(separators, *p)) {
                *p++ = '\0';
            } else if (is_blank(*p)) {
                p++;
            } else {
                break;
            }
        }
        if (!*p)
            break;
        char opener = *p;
        char *start = p;
        if (opener == '"' || opener == '(' || (quoting && (opener == '\'' || opener == '`'))) {
            start = p + 1;
        } else {
            opener = '\0';
        }
        char *end = word_end(start, opener, separators, quoting);
        if (*end) {
            *end = '\0';
            p = end + 1;
        } else {
            p = end;
        }
        if (quoting)
            strip_escapes(start);
        dprintf(7, "current token = %s\n", start);
        if (count == size) {
            int nsize = size * 2;
            auto **nvec =
                static_cast<char **>(xcalloc(static_cast<size_t>(nsize) + 1, sizeof(char *)));
            if (!nvec) {
                free(vec);
                *count_out = 0;
                *vector_out = nullptr;
                err_setstr(1, ENOMEM, "%s", ztcatgets(Catd, 17, -1, "Cannot realloc for tokens\n"));
                return 1;
            }
            memcpy(nvec, vec, static_cast<size_t>(count) * sizeof(char *));
            free(vec);
            vec = nvec;
            size = nsize;
            dprintf(3, "tokenize: realloc; numtokens = %d; \t\t\t\t\ttoken_size= %d\n", count,
                    size);
        }
        vec[count++] = start;
    }
    vec[count] = nullptr;
    *count_out = count;
    *vector_out = vec;
    return 0;
}

// Every word goes into single quotes, an embedded quote becoming '\'': the
// shell then expands nothing ($, `, \, ;, | and blanks all stay in the word).
char *command_string(char *const *arguments, int quoting, char *buffer, size_t size) {
    (void)quoting; // single quotes need no escapes inside
    if (!arguments || !arguments[0])
        return nullptr;
    size_t need = 1;
    for (char *const *a = arguments; *a; a++) {
        need += strlen(*a) + 3; // quotes and the separating blank
        for (const char *s = *a; *s; s++)
            if (*s == '\'')
                need += 3;
    }
    char *out = buffer;
    if (!out) {
        out = static_cast<char *>(malloc(need));
        if (!out)
            return nullptr;
        size = need;
    }
    size_t pos = 0;
    auto put = [&](const char *s, size_t n) {
        if (size - pos <= n) // the terminator needs a byte too
            return false;
        memcpy(out + pos, s, n);
        pos += n;
        return true;
    };
    bool ok = size > 0;
    for (char *const *a = arguments; ok && *a; a++) {
        if (a != arguments)
            ok = put(" ", 1);
        ok = ok && put("'", 1);
        for (const char *s = *a; ok && *s;) {
            const char *q = strchr(s, '\'');
            size_t n = q ? static_cast<size_t>(q - s) : strlen(s);
            ok = put(s, n);
            s += n;
            if (ok && *s == '\'') {
                ok = put("'\\''", 4);
                s++;
            }
        }
        ok = ok && put("'", 1);
    }
    if (!ok) {
        if (!buffer)
            free(out);
        return nullptr;
    }
    out[pos] = '\0';
    return out;
}

VDX_END_DECLS

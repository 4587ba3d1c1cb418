// Directive files and the rules that choose a module for each file.
#include "savestream/directive.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "savestream/asmstate.h"
#include "savestream/fileops.h"
#include "savestream/modutil.h"
#include "util/catalog.h"
#include "util/path.h"
#include "util/pattern.h"
#include "util/print.h"
#include "util/utf8.h"

const char *Vdx = ".vdx";
asmsfunc *Asmsfuncs = nullptr;
sdirfunc *Sdirfuncs = nullptr;

namespace {

directive_exec_hook_t exec_hook = nullptr;
directive_extern_hook_t extern_hook = nullptr;
directive_walk_hook_t walk_hook = nullptr;

constexpr int LINE_SIZE = 1024;
constexpr size_t INHERIT_SIZE = 8192;
const char INHERIT_NAME[] = "ASMINHERIT";

const char *cat(int number, const char *text) {
    return ztcatgets(Catd, CAT_SET_ASM, number, text);
}

asm_t *st() {
    return asm_state();
}

asmsfunc *find_builtin(const char *name) {
    for (asmsfunc *f = Asmsfuncs; f != nullptr; f = f->next)
        if (f->name != nullptr && strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

sdirfunc *find_dirfunc(const char *name) {
    for (sdirfunc *f = Sdirfuncs; f != nullptr; f = f->next)
        if (f->name != nullptr && strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

bool program_found(const char *name) {
    if (exec_hook != nullptr)
        return exec_hook(name) != 0;
    char buffer[1024];
    const char *path = execpath(name, buffer, sizeof buffer);
    if (path == nullptr || access(path, X_OK) != 0) {
        ztfprintf(stderr, cat(113, "external ASM `%s' not found or not executable\n"), name);
        return false;
    }
    return true;
}

void free_specs(asm_spec *s, const asm_spec *stop) {
    while (s != nullptr && s != stop) {
        asm_spec *next = s->next;
        idlistfree(s->asmlist);
        idlistfree(s->files);
        free(s);
        s = next;
    }
}

void free_work(asm_work *w) {
    while (w != nullptr) {
        asm_work *next = w->next;
        idlistfree(w->files);
        free(w);
        w = next;
    }
}

// ---- Lexer ----------------------------------------------------------------

enum Token {
    T_END = 0,
    T_TRACE = 257,
    T_COLON = 258,
    T_NL = 259,
    T_PLUS = 260,
    T_ILLEGAL = 261,
    T_WORD = 262,
    T_DIRSPEC = 263,
};

constexpr int C_EOF = -1;   // no more input
constexpr int C_PIECE = -2; // end of a line text without its newline

using reader_t = char *(*)(char *buffer, int size, void *source);

char *read_file(char *buffer, int size, void *source) {
    return ztfgets(buffer, size, static_cast<FILE *>(source));
}

char *read_mem(char *buffer, int size, void *source) {
    return fgets_mem(buffer, size, static_cast<const char **>(source));
}

struct Lexer {
    reader_t read;
    void *source;
    char buf[LINE_SIZE];
    size_t len = 0;
    size_t pos = 0;
    bool have = false;
    bool piece_end = false; // the piece ends without a newline and did not fill the buffer
    bool eof = false;
    std::string text; // the token's text
    bool was_quoted = false;

    int peek() {
        for (;;) {
            if (have && pos < len)
                return static_cast<unsigned char>(buf[pos]);
            if (have && piece_end)
                return C_PIECE;
            if (eof)
                return C_EOF;
            if (read(buf, LINE_SIZE, source) == nullptr) {
                eof = true;
                have = false;
                return C_EOF;
            }
            len = strlen(buf);
            pos = 0;
            have = true;
            bool full = len == LINE_SIZE - 1 && buf[len - 1] != '\n';
            piece_end = !full && (len == 0 || buf[len - 1] != '\n');
        }
    }
    int peek2() { // the character after the next one, within the piece
        peek();
        return have && pos + 1 < len ? static_cast<unsigned char>(buf[pos + 1]) : C_EOF;
    }
    void advance() {
        if (have && pos < len)
            pos++;
        else if (have && piece_end)
            have = false;
    }

    static bool printable(int c) {
        return c >= 128 || (c >= 0 && (isalnum(c) || ispunct(c) || c == ' '));
    }
    static bool word_end(int c) {
        return c == ' ' || c == '\t' || c == ':' || c == '\r' || !printable(c);
    }

    void bare_word() {
        for (;;) {
            int c = peek();
            if (c == '\\') {
                int n = peek2();
                if (n == C_EOF || n == '\n')
                    return; // left for the continuation rule
                advance();
                text += static_cast<char>(peek());
                advance();
                continue;
            }
            if (word_end(c))
                return;
            text += static_cast<char>(c);
            advance();
        }
    }

    // Reads a quoted text whose opening quote was taken; false without the
    // closing one on the same line.
    bool quoted(int quote) {
        for (;;) {
            int c = peek();
            if (c == C_EOF || c == C_PIECE || c == '\n')
                return false;
            advance();
            if (c == quote)
                return true;
            text += static_cast<char>(c);
        }
    }

    int dirspec() {
        asm_t *a = st();
        while (peek() == ' ' || peek() == '\t')
            advance();
        int c = peek();
        if (c == '"' || c == '\'') {
            advance();
            if (!quoted(c)) {
                ztfprintf(stderr, cat(338, "bad quoted dir, line %d of %s\n"), a->Lineno, a->Name);
                return T_ILLEGAL;
            }
        } else {
            for (;;) {
                c = peek();
                if (c < 0 || c == ' ' || c == '\t' || c == '>' || c == ':' || c == '\r' ||
                    c == '\n')
                    break;
                text += static_cast<char>(c);
                advance();
            }
        }
        while (peek() == ' ' || peek() == '\t')
            advance();
        if (peek() == '>' && peek2() == '>') {
            advance();
            advance();
            return T_DIRSPEC;
        }
        ztfprintf(stderr, cat(339, "bad dir spec, line %d of %s\n"), a->Lineno, a->Name);
        return T_ILLEGAL;
    }

    int scan() {
        asm_t *a = st();
        text.clear();
        was_quoted = false;
        for (;;) {
            int c = peek();
            while (c == ' ' || c == '\t' || c == '\r') {
                advance();
                c = peek();
            }
            switch (c) {
            case C_EOF:
                return T_END;
            case C_PIECE:
                // A memory source hands lines without their newline; a file
                // only its last line.
                advance();
                a->Lineno++;
                return T_NL;
            case '\n':
                advance();
                a->Lineno++;
                return T_NL;
            case '#':
                for (;;) {
                    c = peek();
                    if (c == C_EOF)
                        return T_NL;
                    advance();
                    if (c == '\n') {
                        a->Lineno++;
                        return T_NL;
                    }
                    if (c == C_PIECE) {
                        a->Lineno++;
                        return T_NL;
                    }
                }
            case '+':
                advance();
                return T_PLUS;
            case ':':
                advance();
                return T_COLON;
            case '"':
            case '\'':
                advance();
                if (!quoted(c)) {
                    ztfprintf(stderr, cat(775, "bad quoted string, line %d of %s\n"), a->Lineno,
                              a->Name);
                    return T_ILLEGAL;
                }
                was_quoted = true;
                return T_WORD;
            case '\\': {
                advance();
                c = peek();
                if (c == '\n') {
                    advance();
                    a->Lineno++;
                    continue;
                }
                if (c == C_PIECE) { // a continuation at the end of a line text
                    advance();
                    continue;
                }
                if (c == C_EOF)
                    return T_WORD;
                if (c == '<' && peek2() == '<') {
                    advance();
                    advance();
                    return dirspec();
                }
                if (c == ' ' || c == '\t' || c == ':' || c == '\r')
                    return T_WORD;
                text += static_cast<char>(c);
                advance();
                bare_word();
                return T_WORD;
            }
            default:
                break;
            }
            if (c == '<' && peek2() == '<') {
                advance();
                advance();
                return dirspec();
            }
            if (printable(c)) {
                bare_word();
                return strcasecmp(text.c_str(), "__trace__") == 0 ? T_TRACE : T_WORD;
            }
            ztfprintf(stderr, cat(340, "non printable char on line %d of %s\n"), a->Lineno,
                      a->Name);
            advance();
            return T_ILLEGAL;
        }
    }

    int next() {
        int t = scan();
        if (st()->Parse_trace) {
            switch (t) {
            case T_WORD:
            case T_TRACE:
                ztfprintf(stderr, t == T_WORD && !was_quoted ? "(%s) " : "id(%s) ", text.c_str());
                break;
            case T_DIRSPEC:
                ztfprintf(stderr, "<< %s >> ", text.c_str());
                break;
            case T_PLUS:
                ztfprintf(stderr, "+ %s", "");
                break;
            case T_COLON:
                ztfprintf(stderr, ": %s", "");
                break;
            case T_NL:
                ztfprintf(stderr, "%s\n", "");
                break;
            default:
                break;
            }
        }
        return t;
    }
};

// ---- Actions --------------------------------------------------------------

void parse_error(const char *what) {
    asm_t *a = st();
    ztfprintf(stderr, cat(322, "%s line %d: %s\n"), a->Name, a->Lineno, what);
}

void add_asm_arg(idasm **list, idasm ***tail, const std::string &word) {
    if (*list != nullptr && word[0] != '-') {
        ztfprintf(stderr, cat(323, "ignored bad ASM argument '%s' in file %s\n"), word.c_str(),
                  st()->Name);
        return;
    }
    idasm *node = idalloc(word.c_str());
    if (node == nullptr)
        return;
    **tail = node;
    *tail = &node->next;
}

void add_file_pattern(idasm **list, idasm ***tail, const std::string &word) {
    (void)list;
    if (word.find('/') != std::string::npos || word == "..") {
        ztfprintf(stderr, cat(324, "bad file name %s in %s, ignored\n"), word.c_str(), st()->Name);
        return;
    }
    idasm *node = idalloc(word.c_str());
    if (node == nullptr)
        return;
    **tail = node;
    *tail = &node->next;
}

// The working directory a parse compares directory specifications with.
const char *parse_pwd() {
    asm_t *a = st();
    if (a->Dirpath[0] == '\0')
        getpwd(a->Dirpath);
    return a->Dirpath;
}

void add_asm_spec(bool plus, idasm *asmwords, idasm *files) {
    asm_t *a = st();
    auto *set = static_cast<asm_da *>(a->Cur_dirset);
    if (set == nullptr || asmwords == nullptr) {
        idlistfree(asmwords);
        idlistfree(files);
        return;
    }
    const char *name = asmwords->name;
    if (find_builtin(name) != nullptr) {
        if (files == nullptr) {
            idlistfree(asmwords);
            return;
        }
    } else if (sdirfunc *d = find_dirfunc(name)) {
        auto *proto = static_cast<asm_psp *>(a->Cur_proto);
        bool run = true;
        if (proto != nullptr) {
            const char *pwd = parse_pwd();
            run = strcmp(proto->path, pwd) == 0;
            if (run && Vflag > 1)
                ztfprintf(stderr, cat(325, "handling `%s' for pwd protospec for `%s'%s\n"), name,
                          pwd, "");
        }
        if (run && d->handler != nullptr)
            d->handler(asmwords, set, 0);
        if (files != nullptr) {
            ztfprintf(stderr, cat(326, "ignoring file list for `%s' in %s\n"), name, a->Name);
            idlistfree(files);
            files = nullptr;
        }
        if (plus) {
            ztfprintf(stderr, cat(327, "ignoring `+' inheritance for `%s' in %s\n"), name, a->Name);
            plus = false;
        }
        if (proto == nullptr) {
            idlistfree(asmwords);
            return;
        }
    } else {
        if (fmatch("*asm", name) <= 0) {
            ztfprintf(stderr, cat(328, "ignoring illegal external ASM name `%s' in %s\n"), name,
                      a->Name);
            idlistfree(asmwords);
            idlistfree(files);
            return;
        }
        if (!program_found(name)) {
            ztfprintf(stderr, cat(329, "ignoring ASM specification for `%s' in %s\n"), name,
                      a->Name);
            idlistfree(asmwords);
            idlistfree(files);
            return;
        }
    }
    auto *spec = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
    if (spec == nullptr) {
        ztfprintf(stderr, cat(331, "malloc failed, cannot remember ASM info for %s\n"), name);
        idlistfree(asmwords);
        idlistfree(files);
        return;
    }
    spec->asmlist = asmwords;
    spec->files = files;
    addap(plus ? '+' : ' ', spec);
}

void begin_dirspec(const std::string &directory) {
    asm_t *a = st();
    std::string dir;
    if (a->Nochdir) {
        std::string p = directory;
        if (p.empty() || p[0] != '/')
            p = std::string(parse_pwd()) + p;
        std::string buf = p;
        canon(p.c_str(), buf.data());
        dir = buf.c_str();
    } else {
        const char *full = fullpath(directory.c_str());
        if (full == nullptr) {
            initdap(nullptr);
            return;
        }
        dir = full;
    }
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    if (!a->Parsing) {
        const char *pwd = parse_pwd();
        if (dir.compare(0, strlen(pwd), pwd) != 0) {
            ztfprintf(stderr,
                      cat(333, "ignoring directory specification for `%s' in\n`%s' - not "
                               "contained within directory `%s'\n"),
                      dir.c_str(), a->Name, pwd);
            initdap(nullptr);
            return;
        }
    }
    initpsp(dir.c_str());
}

// ---- Parser ---------------------------------------------------------------

// The grammar is small enough to be parsed by hand with the same recovery
// as its LALR form: a statement with a syntax error is dropped up to the end
// of its line. Returns 0 when accepted, 1 when the input ended inside a
// statement in error.
int run_parser(Lexer &lx) {
    asm_t *a = st();
    a->Dirpath[0] = '\0';
    int t = lx.next();
    for (;;) {
        bool error = false;
        switch (t) {
        case T_END:
            return 0;
        case T_NL:
            t = lx.next();
            continue;
        case T_DIRSPEC:
            begin_dirspec(lx.text);
            t = lx.next();
            continue;
        case T_ILLEGAL:
            parse_error("illegal token");
            t = lx.next();
            continue;
        case T_TRACE:
            t = lx.next();
            if (t == T_NL) {
                a->Parse_trace = !a->Parse_trace;
                t = lx.next();
                continue;
            }
            error = true;
            break;
        case T_PLUS:
        case T_WORD: {
            bool plus = t == T_PLUS;
            if (plus)
                t = lx.next();
            idasm *words = nullptr, **wtail = &words;
            idasm *files = nullptr, **ftail = &files;
            if (t != T_WORD) {
                error = true;
                break;
            }
            while (t == T_WORD) {
                add_asm_arg(&words, &wtail, lx.text);
                t = lx.next();
            }
            if (t == T_COLON) {
                t = lx.next();
                while (t == T_WORD) {
                    add_file_pattern(&files, &ftail, lx.text);
                    t = lx.next();
                }
            }
            if (t != T_NL) {
                idlistfree(words);
                idlistfree(files);
                error = true;
                break;
            }
            add_asm_spec(plus, words, files);
            t = lx.next();
            continue;
        }
        default:
            error = true;
            break;
        }
        if (error) {
            parse_error("parse error");
            while (t != T_NL) {
                if (t == T_END)
                    return 1;
                t = lx.next();
            }
            t = lx.next();
        }
    }
}

int parse_stream(reader_t read, void *source) {
    Lexer lx;
    lx.read = read;
    lx.source = source;
    st()->Lineno = 1;
    return run_parser(lx);
}

int parse_directives(const char *source_name, reader_t read, void *source) {
    asm_t *a = st();
    snprintf(a->Name, sizeof a->Name, "%s", source_name);
    auto *temp = static_cast<asm_da *>(calloc(1, sizeof(asm_da)));
    if (temp == nullptr)
        return 0;
    initdap(temp);
    a->Cur_proto = nullptr;
    a->Parsing = 1;
    int r = parse_stream(read, source);
    a->Parsing = 0;
    initdap(nullptr);
    a->Cur_proto = nullptr;
    directive_free_set(temp);
    if (r != 0) {
        ztfprintf(stderr, cat(342, "could not parse %s\n"), source_name);
        return 0;
    }
    return 1;
}

bool is_kind(int c) {
    return c == ' ' || c == '+' || c == 'I';
}

asm_spec *copy_spec(const asm_spec *s) {
    auto *c = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
    if (c == nullptr)
        return nullptr;
    c->asmlist = iddup(s->asmlist);
    c->files = iddup(s->files);
    if ((s->asmlist != nullptr && c->asmlist == nullptr) ||
        (s->files != nullptr && c->files == nullptr)) {
        idlistfree(c->asmlist);
        idlistfree(c->files);
        free(c);
        return nullptr;
    }
    return c;
}

void copy_inherited_specs(asm_savectx *ctx, asm_psp *psp, int phase) {
    initdap(ctx->dirstack);
    for (asm_da *set = psp->sets; set != nullptr; set = set->older)
        for (asm_spec *s = set->first; s != nullptr; s = s->next) {
            if (s->asmlist == nullptr)
                continue;
            if (sdirfunc *d = find_dirfunc(s->asmlist->name)) {
                if (phase == 1 && d->handler != nullptr)
                    d->handler(s->asmlist, ctx->dirstack, 0);
                continue;
            }
            if (phase != 0 || s->files == nullptr)
                continue;
            asm_spec *c = copy_spec(s);
            if (c == nullptr) {
                ztfprintf(stderr, cat(274, "no memory for copying asmspec in %s!\n"), psp->path);
                return;
            }
            addap(directive_kind(set, s), c);
        }
}

bool has_blank(const idasm *l) {
    for (; l != nullptr; l = l->next)
        if (l->name[0] == '\0' || strpbrk(l->name, " \t\n") != nullptr)
            return true;
    return false;
}

// Appends the lines of a set; false when the text is full.
bool inherit_lines(std::string &out, const asm_da *set) {
    for (const asm_spec *s = set->first; s != nullptr; s = s->next) {
        // A word the format cannot carry would change the rules the child
        // reads: such a specification is not passed on.
        if (s->asmlist == nullptr || has_blank(s->asmlist) || has_blank(s->files))
            continue;
        std::string line(1, static_cast<char>(directive_kind(set, s)));
        line += ' ';
        for (const idasm *w = s->asmlist; w != nullptr; w = w->next)
            line += std::string(w->name) + ' ';
        line += ": ";
        for (const idasm *w = s->files; w != nullptr; w = w->next)
            line += std::string(w->name) + ' ';
        line += '\n';
        if (out.size() + line.size() + 1 > INHERIT_SIZE) {
            ztfprintf(stderr, cat(158, "%s: ASMINHERIT value too long%s%s\n"), asm_myname(), "",
                      "");
            return false;
        }
        out += line;
    }
    return true;
}

void bad_inherit(const char *line) {
    ztfprintf(stderr, cat(165, "%s: bad ASM spec: %s%s"), asm_myname(), line, "");
}

// Splits "word " pieces up to a terminator; false on a malformed piece.
bool inherit_words(const char *&p, const char *end, idasm **list, bool patterns) {
    idasm **tail = list;
    for (;;) {
        if (patterns ? (p == end || *p == '\n') : (p + 1 < end && p[0] == ':' && p[1] == ' ')) {
            if (!patterns)
                p += 2;
            return true;
        }
        const char *w = p;
        while (p < end && *p != ' ' && *p != '\n')
            p++;
        if (p == end || *p != ' ' || p == w)
            return false;
        std::string word(w, p);
        p++;
        if (patterns ? (word.find('/') != std::string::npos || word == "..")
                     : (*list != nullptr && word[0] != '-'))
            return false;
        idasm *node = idalloc(word.c_str());
        if (node == nullptr)
            return false;
        *tail = node;
        tail = &node->next;
    }
}

} // namespace

void directive_set_hooks(directive_exec_hook_t exec, directive_extern_hook_t ext,
                         directive_walk_hook_t walk) {
    exec_hook = exec;
    extern_hook = ext;
    walk_hook = walk;
}

int directive_kind(const asm_da *set, const asm_spec *spec) {
    int kind = ' ';
    for (const asm_spec *s = set->first; s != nullptr; s = s->next) {
        if (s == set->first_plus)
            kind = '+';
        if (s == set->first_inherit)
            kind = 'I';
        if (s == spec)
            return kind;
    }
    return kind;
}

char *fgets_mem(char *buffer, int size, const char **cursor) {
    if (cursor == nullptr || *cursor == nullptr || **cursor == '\0' || size <= 0)
        return nullptr;
    const char *p = *cursor;
    int n = 0;
    while (n < size - 1 && p[n] != '\0' && p[n] != '\n')
        n++;
    memcpy(buffer, p, n);
    buffer[n] = '\0';
    p += n;
    if (*p == '\n' && n < size - 1)
        p++;
    *cursor = p;
    return buffer;
}

int asm_parse(FILE *stream) {
    if (stream == nullptr)
        return 0;
    int r = parse_stream(read_file, stream);
    return r == 0 && !ferror(stream);
}

int protofile(const char *path) {
    if (path == nullptr)
        return 1;
    if (strcmp(path, "-") == 0) {
        if (ztgetenv("VDX_MAST") != nullptr)
            utf8_fp(stdin);
        else
            user_fp(stdin);
        int r = parse_directives("stdin directives", read_file, stdin);
        if (freopen("/dev/null", "r", stdin) == nullptr)
            clearerr(stdin);
        return r;
    }
    FILE *fp = utf8_fopen(path, "r");
    if (fp == nullptr) {
        ztfprintf(stderr, cat(341, "cannot open vdx directive prototype file %s: %s\n"), path,
                  strerror(errno));
        return 0;
    }
    utf8_fp(fp);
    int r = parse_directives(path, read_file, fp);
    fclose(fp);
    return r;
}

int protomem(const char *text, const char *source) {
    if (text == nullptr)
        return 1;
    const char *cursor = text;
    return parse_directives(source != nullptr ? source : "", read_mem, &cursor);
}

int protomem_nochdir(const char *text, const char *source) {
    asm_t *a = st();
    int saved = a->Nochdir;
    a->Nochdir = 1;
    int r = protomem(text, source);
    a->Nochdir = saved;
    return r;
}

void initdap(asm_da *set) {
    asm_t *a = st();
    a->Cur_dirset = set;
    asm_spec *local = nullptr, *plus = nullptr, *inherit = nullptr;
    if (set != nullptr) {
        int kind = ' ';
        for (asm_spec *s = set->first; s != nullptr; s = s->next) {
            if (s == set->first_plus)
                kind = '+';
            if (s == set->first_inherit)
                kind = 'I';
            (kind == ' ' ? local : kind == '+' ? plus : inherit) = s;
        }
    }
    a->Tail_local = local;
    a->Tail_plus = plus;
    a->Tail_inherit = inherit;
}

void addap(int kind, asm_spec *spec) {
    asm_t *a = st();
    auto *set = static_cast<asm_da *>(a->Cur_dirset);
    if (!is_kind(kind)) {
        ztfprintf(stderr, cat(337, "bad addap() inherit value of `%c'\n"), kind);
        abort();
    }
    if (set == nullptr || spec == nullptr)
        return;
    auto *local = static_cast<asm_spec *>(a->Tail_local);
    auto *plus = static_cast<asm_spec *>(a->Tail_plus);
    auto *inherit = static_cast<asm_spec *>(a->Tail_inherit);
    if ((set->first != nullptr) != (local || plus || inherit)) {
        ztfprintf(stderr, "%s", "idlist ile == NULL\n");
        abort();
    }
    asm_spec *prev = kind == ' '   ? local
                     : kind == '+' ? (plus ? plus : local)
                                   : (inherit ? inherit
                                      : plus  ? plus
                                              : local);
    asm_spec **link = prev != nullptr ? &prev->next : &set->first;
    spec->next = *link;
    *link = spec;
    if (kind == ' ') {
        a->Tail_local = spec;
    } else if (kind == '+') {
        if (plus == nullptr)
            set->first_plus = spec;
        a->Tail_plus = spec;
    } else {
        if (inherit == nullptr) {
            set->first_inherit = spec;
            if (plus == nullptr)
                set->first_plus = spec;
        }
        a->Tail_inherit = spec;
    }
}

void freeda(asm_da *set, asm_spec *keep) {
    if (set == nullptr)
        return;
    free_specs(set->first, keep);
    set->first = set->first_plus = set->first_inherit = keep;
    free_work(set->work);
    set->work = nullptr;
    if (st()->Cur_dirset == set)
        initdap(set);
}

asm_psp *asm_pslookup(const char *path, const char *lastp) {
    if (path == nullptr)
        return nullptr;
    size_t len = lastp != nullptr ? static_cast<size_t>(lastp - path) + 1 : strlen(path);
    if (len == 0)
        return nullptr;
    for (asm_psp *p = st()->Proto[(len - 1) & 15]; p != nullptr; p = p->next)
        if (static_cast<size_t>(p->lastp - p->path) + 1 == len && memcmp(p->path, path, len) == 0)
            return p;
    return nullptr;
}

void initpsp(const char *directory) {
    asm_t *a = st();
    asm_psp *psp = asm_pslookup(directory, nullptr);
    if (psp != nullptr && psp == a->Cur_proto) {
        if (Vflag > 1)
            ztfprintf(stderr, cat(334, "%s: duplicate directory spec for %s%s\n"), asm_myname(),
                      directory, "");
        return;
    }
    size_t len = strlen(directory);
    if (psp == nullptr && len > 0) {
        psp = static_cast<asm_psp *>(calloc(1, sizeof(asm_psp)));
        char *path = psp != nullptr ? strdup(directory) : nullptr;
        if (path == nullptr) {
            free(psp);
            psp = nullptr;
        } else {
            psp->path = path;
            psp->lastp = path + len - 1;
            asm_psp **bucket = &a->Proto[(len - 1) & 15];
            psp->next = *bucket;
            *bucket = psp;
        }
    }
    auto *set = psp != nullptr ? static_cast<asm_da *>(calloc(1, sizeof(asm_da))) : nullptr;
    if (set == nullptr) {
        ztfprintf(stderr, cat(336, "malloc for proto specification %s failed\n"), directory);
        initdap(nullptr);
        return;
    }
    set->older = psp->sets;
    psp->sets = set;
    initdap(set);
    a->Cur_proto = psp;
    a->Protoflag = 1;
    if (Vflag > 1)
        ztfprintf(stderr, cat(335, "%s: got prototype for %s%s\n"), asm_myname(), directory, "");
}

void readda(asm_savectx *ctx) {
    asm_t *a = st();
    if (ctx == nullptr || ctx->name == nullptr || ctx->slashp == nullptr)
        return;
    if (ctx->dirstack == nullptr)
        ctx->dirstack = static_cast<asm_da *>(xcalloc(1, sizeof(asm_da)));
    std::string dir(ctx->name, ctx->slashp - ctx->name + 1);
    if (a->Protoflag) {
        if (asm_psp *psp = asm_pslookup(dir.c_str(), nullptr)) {
            if (Vflag > 1)
                ztfprintf(stderr, cat(265, "found protofile spec for %s:\n"), dir.c_str());
            copy_inherited_specs(ctx, psp, 1);
        }
    }
    std::string file = dir + Vdx;
    if (!a->Ignor) {
        FILE *fp = utf8_fopen(file.c_str(), "r");
        if (fp == nullptr) {
            if (errno != ENOENT)
                ztfprintf(stderr, cat(242, "cannot open %s: %s\n"), file.c_str(), strerror(errno));
        } else {
            utf8_fp(fp);
            // Name names the source in messages; the whole buffer is kept,
            // since the walk's path may go on past a cut.
            std::string saved(a->Name, sizeof a->Name);
            snprintf(a->Name, sizeof a->Name, "%s", file.c_str());
            initdap(ctx->dirstack);
            int ok = asm_parse(fp);
            fclose(fp);
            memcpy(a->Name, saved.data(), sizeof a->Name);
            if (ok) {
                if (Vflag > 1)
                    ztfprintf(stderr, cat(268, "%s: %s parsed%s\n"), asm_myname(), file.c_str(),
                              "");
            } else {
                ztfprintf(stderr, cat(267, "Warning - could not parse %s%s\n"), file.c_str(), "");
            }
        }
    } else if (Vflag > 1 && access(file.c_str(), R_OK) == 0) {
        ztfprintf(stderr, cat(266, "ignoring ASM directive file %s\n"), file.c_str());
    }
    if (a->Protoflag)
        if (asm_psp *psp = asm_pslookup(dir.c_str(), nullptr))
            copy_inherited_specs(ctx, psp, 0);
    initdap(ctx->dirstack);
}

void initda(asm_savectx *ctx) {
    asm_t *a = st();
    if (ctx == nullptr)
        return;
    if (asm_chdir_func == nullptr)
        file_init();
    if (ctx->dirstack == nullptr)
        ctx->dirstack = static_cast<asm_da *>(xcalloc(1, sizeof(asm_da)));
    asm_da *set = ctx->dirstack;
    freeda(set, nullptr);
    char *saved_name = ctx->name;
    size_t saved_size = ctx->namesize;
    char *saved_slash = ctx->slashp;
    char *saved_end = ctx->endp;
    ctx->name = a->Name;
    ctx->namesize = sizeof a->Name;
    char *p = a->Name;
    size_t home = strlen(a->Home);
    if (getasminherit(set) && home > 0 && strncmp(a->Home, a->Name, home) == 0) {
        if (asm_chdir_func(a->Home) != 0) {
            ztfprintf(stderr, cat(262, "cannot chdir to starting directory %s: %s\n"), a->Home,
                      strerror(errno));
            exit(1);
        }
        p = a->Name + home;
    }
    initdap(set);
    char *start = p;
    for (char *slash = strchr(p, '/'); slash != nullptr; slash = strchr(slash + 1, '/')) {
        char keep = slash[1];
        slash[1] = '\0';
        std::string component(start, slash + 1);
        if (asm_chdir_func(component.c_str()) != 0) {
            ztfprintf(stderr, cat(264, "cannot chdir to %s, %s: %s\n"), component.c_str(), a->Name,
                      strerror(errno));
            exit(1);
        }
        freeda(set, set->first_plus);
        ctx->slashp = slash;
        readda(ctx);
        slash[1] = keep;
        start = slash + 1;
    }
    ctx->name = saved_name;
    ctx->namesize = saved_size;
    ctx->slashp = saved_slash;
    ctx->endp = saved_end;
    initdap(set);
}

int isnewasm(asm_savectx *ctx, const char *file, asmsfunc **entry_out, idasm **asmlist_out) {
    if (ctx == nullptr || ctx->dirstack == nullptr)
        return 0;
    const char *name = file == nullptr || *file == '\0' ? "." : file;
    asm_spec *found = nullptr;
    for (asm_spec *s = ctx->dirstack->first; s != nullptr && found == nullptr; s = s->next)
        for (idasm *p = s->files; p != nullptr; p = p->next) {
            int r = fmatch(p->name, name);
            if (r < 0)
                ztfprintf(stderr, cat(269, "illegal pattern %s\n"), p->name);
            if (r != 0) {
                found = s;
                break;
            }
        }
    if (found == nullptr || found->asmlist == nullptr)
        return 0;
    const char *asmname = found->asmlist->name;
    if (ctx->asmlist != nullptr && strcmp(ctx->asmlist->name, asmname) == 0)
        return 0;
    const char *path = ctx->name != nullptr ? ctx->name : "";
    if (asmsfunc *f = find_builtin(asmname)) {
        if (Vflag > 1)
            ztfprintf(stderr, cat(271, "matched internal `%s' on `%s' for `%s'\n"), asmname, name,
                      path);
        if (entry_out != nullptr)
            *entry_out = f;
        if (asmlist_out != nullptr)
            *asmlist_out = found->asmlist;
        return 1;
    }
    if (Vflag > 1)
        ztfprintf(stderr, cat(270, "matched external `%s' on `%s' for `%s'\n"), asmname, name,
                  path);
    addasmwork(ctx->dirstack, name, found->asmlist);
    return 0;
}

int addasmwork(asm_da *set, const char *file, idasm *asmlist) {
    if (set == nullptr || file == nullptr)
        return 0;
    asm_work **link = &set->work;
    for (; *link != nullptr; link = &(*link)->next) {
        asm_work *w = *link;
        if (w->files != nullptr && w->files->name[0] == '/')
            break;
        if (ideq(w->asmlist, asmlist))
            break;
    }
    asm_work *entry = *link;
    if (entry == nullptr || !ideq(entry->asmlist, asmlist)) {
        entry = static_cast<asm_work *>(calloc(1, sizeof(asm_work)));
        if (entry == nullptr) {
            ztfprintf(stderr, "%s", cat(272, "malloc failed\n"));
            return 0;
        }
        entry->asmlist = asmlist;
        entry->next = *link;
        *link = entry;
    }
    idasm *node = idalloc(file);
    if (node == nullptr)
        return 0;
    node->next = entry->files;
    entry->files = node;
    return 1;
}

namespace {

int walk_dirs(asm_savectx *ctx, asm_work *w) {
    char *base = ctx->slashp;
    if (base == nullptr || ctx->name == nullptr || (*base != '/' && *base != '\0')) {
        ztfprintf(stderr, "%s", cat(273, "walk_dirs bad ep\n"));
        abort();
    }
    char *at = *base == '/' ? base + 1 : base;
    size_t room = ctx->namesize - (at - ctx->name);
    std::string saved = at;
    int status = ASM_STATUS_WELL;
    for (idasm *f = w->files; f != nullptr; f = f->next) {
        if (strcmp(f->name, ".") == 0)
            continue;
        std::string add = f->name;
        if (add.empty() || add.back() != '/')
            add += '/';
        if (add.size() + 1 > room) {
            ztfprintf(stderr, cat(242, "cannot open %s: %s\n"), f->name, strerror(ENAMETOOLONG));
            status = ASM_STATUS_ERROR;
            continue;
        }
        memcpy(at, add.c_str(), add.size() + 1);
        char *saved_end = ctx->endp;
        ctx->endp = at + add.size();
        int s = walk_hook != nullptr ? walk_hook(ctx) : ASM_STATUS_WELL;
        ctx->endp = saved_end;
        status = s > status ? s : status;
        memcpy(at, saved.c_str(), saved.size() + 1);
    }
    return status;
}

} // namespace

int saveasms(asm_savectx *ctx) {
    if (ctx == nullptr || ctx->dirstack == nullptr)
        return 1;
    asm_da *set = ctx->dirstack;
    int status = 1;
    while (asm_work *w = set->work) {
        set->work = w->next;
        w->next = nullptr;
        const char *name = w->asmlist != nullptr ? w->asmlist->name : "";
        int s = 0;
        if (sdirfunc *d = *name != '\0' ? find_dirfunc(name) : nullptr) {
            if (d->handler != nullptr)
                d->handler(w->asmlist, set, 1);
        } else if (*name != '\0') {
            if (extern_hook != nullptr) {
                s = extern_hook(ctx, w);
            } else {
                ztfprintf(stderr, cat(133, "cannot invoke external ASM `%s'\n"), name);
                s = ASM_STATUS_ERROR;
            }
        } else {
            s = walk_dirs(ctx, w);
        }
        status = s > status ? s : status;
        free_work(w);
    }
    freeda(set, set->first_inherit);
    return status;
}

void apply_savestate(asm_savectx *ctx, asmsfunc *e) {
    if (ctx == nullptr || ctx->settings == nullptr || e == nullptr)
        return;
    savestate *s = ctx->settings;
    if (e->query)
        s->query = e->query;
    if (e->count)
        s->count = e->count;
    if (e->save)
        s->save = e->save;
    if (e->save_data)
        s->save_data = e->save_data;
    if (e->read)
        s->read = e->read;
    if (e->filter) {
        s->filter = e->filter;
        s->filter_percent = e->filter_percent;
    }
    if (e->wrapper != nullptr) {
        bool present = false;
        for (asdf_wrapper *w = s->wrappers; w != nullptr; w = w->next)
            if (w == e->wrapper || w->wrap == e->wrapper->wrap)
                present = true;
        if (!present) {
            e->wrapper->next = s->wrappers;
            s->wrappers = e->wrapper;
        }
    }
    s->stdrecover = e->stdrecover;
    s->sections = e->sections;
    if (e->since_ctl == 1)
        s->since = 0;
    else if (e->since_ctl == -1)
        s->since = static_cast<int>(st()->When);
    if (e->holes_ctl == 1)
        s->holes++;
    else if (e->holes_ctl == -1)
        s->holes = 0;
    auto flag = [](int &field, int ctl) {
        if (ctl == 1)
            field = 1;
        else if (ctl == -1)
            field = 0;
    };
    flag(s->log, e->log_ctl);
    flag(s->atime, e->atime_ctl);
    flag(s->skip, e->skip_ctl);
    flag(s->null, e->null_ctl);
}

int handle_internal_args(idasm *options) {
    int raised = 0;
    for (; options != nullptr; options = options->next) {
        const char *o = options->name;
        if (o == nullptr || strncmp(o, "-v", 2) != 0)
            continue;
        for (const char *p = o + 1; *p == 'v'; p++)
            Vflag++;
        raised = 1;
    }
    return raised;
}

char *setasminherit(asm_da *set) {
    asm_t *a = st();
    std::string out = std::string(INHERIT_NAME) + "=\n";
    bool room = set == nullptr || inherit_lines(out, set);
    if (room && a->Protoflag) {
        size_t nlen = strlen(a->Name);
        for (asm_psp *bucket : a->Proto) {
            for (asm_psp *psp = bucket; psp != nullptr && room; psp = psp->next) {
                if (strncmp(psp->path, a->Name, nlen) != 0 || strpbrk(psp->path, " \t\n")) {
                    if (Vflag > 2)
                        ztfprintf(stderr, cat(161, "%s: skipping proto dir %s%s\n"), asm_myname(),
                                  psp->path, "");
                    continue;
                }
                std::string line = std::string("D ") + psp->path + " \n";
                if (out.size() + line.size() + 1 > INHERIT_SIZE) {
                    ztfprintf(stderr, cat(158, "%s: ASMINHERIT value too long%s%s\n"), asm_myname(),
                              "", "");
                    room = false;
                    break;
                }
                out += line;
                for (asm_da *s = psp->sets; s != nullptr && room; s = s->older)
                    room = inherit_lines(out, s);
            }
            if (!room)
                break;
        }
    }
    char *text = static_cast<char *>(malloc(INHERIT_SIZE));
    if (text == nullptr) {
        ztfprintf(stderr, cat(160, "couldn't malloc %d bytes for ASMINHERIT\n"),
                  static_cast<int>(INHERIT_SIZE));
        return nullptr;
    }
    memcpy(text, out.c_str(), out.size() + 1);
    return text;
}

int getasminherit(asm_da *set) {
    char *converted = ztgetenv(INHERIT_NAME);
    if (converted == nullptr)
        return 0;
    // A converted value comes in a buffer of its own.
    std::string copy = converted;
    if (converted != getenv(INHERIT_NAME))
        free(converted);
    const char *value = copy.c_str();
    initdap(set);
    const char *p = strchr(value, '\n');
    if (p == nullptr)
        return 1;
    p++;
    const char *end = value + strlen(value);
    while (p < end) {
        const char *line = p;
        const char *eol = static_cast<const char *>(memchr(p, '\n', end - p));
        const char *stop = eol != nullptr ? eol : end;
        std::string text(line, eol != nullptr ? eol + 1 : end);
        if (line[0] == 'D') {
            const char *d = line + 1;
            if (stop - d < 3 || d[0] != ' ' || d[1] != '/' || stop[-1] != ' ') {
                bad_inherit(text.c_str());
                return 0;
            }
            std::string dir(d + 1, stop - 1);
            if (dir.find(' ') != std::string::npos || dir.back() != '/') {
                bad_inherit(text.c_str());
                return 0;
            }
            initpsp(dir.c_str());
            if (st()->Cur_dirset == nullptr) {
                ztfprintf(stderr, cat(163, "%s: no memory for getasminherit%s%s\n"), asm_myname(),
                          "", "");
                return 0;
            }
        } else {
            int kind = static_cast<unsigned char>(line[0]);
            const char *q = line + 1;
            idasm *words = nullptr, *files = nullptr;
            bool ok = is_kind(kind) && q < stop && *q == ' ';
            if (ok) {
                q++;
                ok = inherit_words(q, end, &words, false) && words != nullptr &&
                     inherit_words(q, end, &files, true);
            }
            if (!ok) {
                idlistfree(words);
                idlistfree(files);
                bad_inherit(text.c_str());
                return 0;
            }
            auto *spec = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
            if (spec == nullptr) {
                idlistfree(words);
                idlistfree(files);
                ztfprintf(stderr, cat(163, "%s: no memory for getasminherit%s%s\n"), asm_myname(),
                          "", "");
                return 0;
            }
            spec->asmlist = words;
            spec->files = files;
            if (st()->Cur_dirset == nullptr) {
                idlistfree(words);
                idlistfree(files);
                free(spec);
                return 0;
            }
            addap(kind, spec);
        }
        p = eol != nullptr ? eol + 1 : end;
    }
    return 1;
}

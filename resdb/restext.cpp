// The resource text format: writer, lexer, grammar and the parse entry points.
#include "resdb/restext.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "resdb/textbuf.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/ztinit.h"

namespace {

// Catalogue numbers of set 19 and their built-in texts.
constexpr int kSet = 19;
constexpr int kCodeSyntax = 21;
constexpr int kCodeArgs = 17;

struct text_id {
    int number;
    const char *deflt;
};
constexpr text_id kParseErrorFmt{148, "Resource parse error: %s\n"};
constexpr text_id kUnexpectedEnd{149, "Unexpected end of input"};
constexpr text_id kMarkFmt{151, "# Parse error on line %d: %s\n"};
constexpr text_id kMissingName{152, "missing attribute name"};
constexpr text_id kNameTooLarge{153, "name too large"};
constexpr text_id kMissingSep{154, "missing separator"};
constexpr text_id kUnterminated{156, "unterminated value list"};
constexpr text_id kMissingValueSep{157, "missing separator between values"};

// A catalogue format is used only when its conversions are exactly convs
// ("s", "ds"): a translated text must not change what the arguments mean.
const char *format_of(const text_id &t, const char *convs) {
    const char *fmt = ztcatgets(Catd, kSet, t.number, t.deflt);
    if (fmt == nullptr)
        return t.deflt;
    // Each conversion found in fmt must equal the next letter of convs, and convs must be used up
    // at the end. With "ds", a text holding %d and then %s passes. One with %s first, with only
    // one conversion, or with a width such as %5d falls back to the built-in text, because just
    // the character after the percent sign is compared.
    const char *want = convs;
    for (const char *p = strchr(fmt, '%'); p != nullptr; p = strchr(p, '%')) {
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        if (*want == '\0' || p[1] != *want)
            return t.deflt;
        want++;
        p += 2;
    }
    return *want == '\0' ? fmt : t.deflt;
}

// The message goes in as the argument of "%s", so a percent sign in a translated text is printed
// and not taken as a conversion.
errinfo *syntax_error(const text_id &t) {
    const char *text = ztcatgets(Catd, kSet, t.number, t.deflt);
    return err_setstr(ERR_TYPE_RAP, kCodeSyntax, "%s", text != nullptr ? text : t.deflt);
}

enum class tok { comma, colon, semicolon, eol, word };

// Lexer and grammar of one resource. The lexer keeps its state between
// chunks, so a line may arrive in pieces; nothing recurses and every text
// grows only with the input.
class parser {
  public:
    parser(resource *res, int *lineno, int *col) : res_(res), lineno_(lineno), col_(col) {}

    bool done() const { return phase_ == phase::done; }
    errinfo *error() const { return err_; }

    // Consumes text up to the end of the resource or an error; returns the
    // bytes used. On an error the byte that raised it is not counted.
    size_t feed(const char *p, size_t n) {
        // Bytes go in one at a time, so a chunk may end anywhere, even inside a quote or after a
        // backslash. The count returned tells the callers where to resume: behind the byte that
        // completed the resource, or at the byte that raised the error.
        for (size_t i = 0; i < n; i++) {
            lex(static_cast<unsigned char>(p[i]));
            if (err_ != nullptr)
                return i;
            if (done())
                return i + 1;
        }
        return n;
    }

    // The input has ended.
    errinfo *finish() {
        if (err_ != nullptr || done())
            return err_;
        if (escape_ || quoted_)
            return fail(kUnexpectedEnd);
        // The last word has no delimiter behind it, so it is handed to the grammar here. A
        // word_comment has only interrupted its word, which is still pending.
        if (mode_ == mode::word || mode_ == mode::word_comment) {
            end_word();
            if (err_ != nullptr)
                return err_;
        }
        // Only a text that stopped between attributes is complete. "a: b;" ends in expect_name and
        // passes, while "a: b" without a line break ends in after_value and fails. Empty input
        // passes too and leaves the resource empty.
        if (phase_ != phase::expect_name && phase_ != phase::done)
            return fail(kUnexpectedEnd);
        return nullptr;
    }

  private:
    // In word_comment a word is still open, and its text goes on after the line break; in comment
    // there is none.
    enum class mode { between, word, comment, word_comment };
    enum class phase { expect_name, expect_colon, expect_value, after_value, done };

    void lex(unsigned char c) {
        // A line is counted when its first byte arrives, so an error raised by a line break still
        // carries the number of the line it ends. The flag starts true: a new parser counts its
        // first line at once, and a line number kept across several resources runs on.
        if (at_line_start_) {
            ++*lineno_;
            cur_col_ = 0;
            at_line_start_ = false;
        }
        // UTF-8 continuation bytes (10xxxxxx) do not advance the column, so a two-byte letter
        // counts as one.
        if (c == '\n')
            at_line_start_ = true;
        else if ((c & 0xC0) != 0x80)
            cur_col_++;
        *col_ = cur_col_;

        if (mode_ == mode::comment) {
            if (c == '\n') {
                // The line break belongs to the comment and raises no eol token, so a comment line
                // between two attributes does not end the resource.
                mode_ = mode::between;
                skip_nl_ = false;
            }
            return;
        }
        // Here too the line break is swallowed, and then the word resumes: ab#note, a line break
        // and cd give abcd.
        if (mode_ == mode::word_comment) {
            if (c == '\n')
                mode_ = mode::word;
            return;
        }
        // Dropping carriage returns makes CR LF lines read like LF lines. The quoted and escaped
        // one that passes is the form val_str writes.
        if (c == '\r' && !(quoted_ && escape_))
            return;
        if (escape_) {
            escape_ = false;
            if (c == '\n')
                return; // a continuation
            if (mode_ == mode::between)
                start_word(esc_col_);
            word_ += static_cast<char>(c);
            // keep_ is the length end_word must not trim below, so an escaped blank at the end of
            // a word stays.
            keep_ = word_.size();
            return;
        }
        if (quoted_) {
            if (c == '"') {
                // A closing quote does not end the word: unquoted text behind it is appended, and
                // "a"b reads as ab.
                quoted_ = false;
                keep_ = word_.size();
            } else if (c == '\\') {
                escape_ = true;
            } else {
                word_ += static_cast<char>(c);
            }
            return;
        }
        if (mode_ == mode::word) {
            switch (c) {
            case '\n':
            case ',':
            case ':':
            case ';':
                // Handing over the word can raise an error, for instance for a name that is too
                // large. The delimiter is then left unread.
                end_word();
                if (err_ != nullptr || done())
                    return;
                break; // the delimiter is read as a token below
            case '"':
                quoted_ = true;
                return;
            case '\\':
                escape_ = true;
                return;
            case '#':
                mode_ = mode::word_comment;
                return;
            default:
                word_ += static_cast<char>(c);
                return;
            }
        }
        between(c);
    }

    void between(unsigned char c) {
        switch (c) {
        case ' ':
        case '\t':
            return;
        case '\n':
            // One line break after a comma or semicolon only continues the resource. The flag is
            // cleared on use, so a second break, which is a blank line, becomes eol and ends it.
            if (skip_nl_) {
                skip_nl_ = false;
                return;
            }
            step(tok::eol, cur_col_ + 1);
            return;
        case ',':
            step(tok::comma, cur_col_);
            skip_nl_ = true;
            return;
        case ';':
            step(tok::semicolon, cur_col_);
            skip_nl_ = true;
            return;
        default:
            break;
        }
        // The line now has content of its own, so its line break counts again.
        skip_nl_ = false;
        switch (c) {
        case ':':
            step(tok::colon, cur_col_);
            return;
        case '#':
            mode_ = mode::comment;
            return;
        case '\\':
            escape_ = true;
            esc_col_ = cur_col_;
            return;
        case '"':
            start_word(cur_col_);
            quoted_ = true;
            return;
        default:
            start_word(cur_col_);
            word_ += static_cast<char>(c);
            return;
        }
    }

    void start_word(int col) {
        mode_ = mode::word;
        word_.clear();
        keep_ = 0;
        word_col_ = col;
        word_line_ = *lineno_;
    }

    void end_word() {
        mode_ = mode::between;
        // Trailing blanks go, back to the last quoted or escaped character.
        while (word_.size() > keep_ &&
               (word_.back() == ' ' || word_.back() == '\t' || word_.back() == '\r'))
            word_.pop_back();
        // A word that began on an earlier line, through a quoted line break or a continuation, has
        // no column on the current line, so its errors point at column 1.
        step(tok::word, word_line_ == *lineno_ ? word_col_ : 1);
    }

    // With col left at -1, *col_ stays where lex() put it; finish() relies on this, having no
    // token to point at.
    errinfo *fail(const text_id &t, int col = -1) {
        err_ = syntax_error(t);
        if (col >= 0)
            *col_ = col;
        return err_;
    }

    // A semicolon or eol is handled first because it is valid in all phases but expect_colon;
    // other tokens are judged by phase. After the name in "a: b, c;" the phases run expect_colon,
    // expect_value, after_value, expect_value, after_value and expect_name.
    void step(tok t, int col) {
        if (phase_ == phase::done)
            return;
        if (t == tok::semicolon || t == tok::eol) {
            // A name must be followed by ":".
            if (phase_ == phase::expect_colon) {
                fail(kMissingSep, col);
                return;
            }
            // Values may be absent: "a:;" leaves an attribute without values, and a comma right
            // before the semicolon is accepted.
            phase_ = t == tok::eol ? phase::done : phase::expect_name;
            return;
        }
        switch (phase_) {
        case phase::expect_name:
            if (t == tok::word) {
                name(col);
                phase_ = phase::expect_colon;
            } else {
                // The resource gets an attribute even though no name was read. It is returned
                // beside the error, and the caller frees it.
                add_attr("unknown");
                fail(kMissingName, col);
            }
            return;
        case phase::expect_colon:
            if (t == tok::colon)
                phase_ = phase::expect_value;
            else
                fail(kMissingSep, col);
            return;
        case phase::expect_value:
            if (t == tok::word) {
                value();
                phase_ = phase::after_value;
            } else if (t == tok::colon) {
                fail(kUnterminated, col);
            } // an empty place between commas is skipped
            return;
        case phase::after_value:
            if (t == tok::comma)
                phase_ = phase::expect_value;
            else if (t == tok::colon)
                fail(kUnterminated, col);
            else
                fail(kMissingValueSep, col);
            return;
        case phase::done:
            return;
        }
    }

    // is_id_ is set afresh for each name, because value() uses it to choose between the identifier
    // and the values of an attribute. The identifier line adds no attribute, so cur_ is null while
    // it is read.
    void name(int col) {
        is_id_ = false;
        if (word_.size() > ATTR_NAME_MAX) {
            word_.resize(ATTR_NAME_MAX);
            add_attr(word_.c_str());
            fail(kNameTooLarge, col);
            return;
        }
        if (strcasecmp(word_.c_str(), RES_ID_NAME) == 0) {
            is_id_ = true;
            cur_ = nullptr;
            return;
        }
        add_attr(word_.c_str());
    }

    void add_attr(const char *name) {
        attrlist_add(&res_->res_attrs, name, nullptr);
        cur_ = attrlist_find(res_->res_attrs, name);
        // The walk goes to the end of whatever values the found attribute already has, so new
        // values are appended and replace nothing.
        tail_ = &cur_->a_values;
        while (*tail_ != nullptr)
            tail_ = &(*tail_)->v_next;
    }

    void value() {
        if (is_id_) {
            string_resid(word_.c_str(), &res_->res_id);
            return;
        }
        *tail_ = val_new(word_.c_str());
        tail_ = &(*tail_)->v_next;
    }

    resource *res_;
    int *lineno_;
    int *col_;
    errinfo *err_ = nullptr;

    mode mode_ = mode::between;
    bool quoted_ = false;
    bool escape_ = false;
    bool skip_nl_ = false;
    bool at_line_start_ = true;
    int cur_col_ = 0;
    int esc_col_ = 0;
    int word_col_ = 0;
    int word_line_ = 0;
    std::string word_;
    size_t keep_ = 0;

    phase phase_ = phase::expect_name;
    bool is_id_ = false;
    attr *cur_ = nullptr;
    // The null link that the next value fills. It is meaningful only after add_attr(), not while
    // is_id_ is set.
    val **tail_ = nullptr;
};

// Nothing is freed here: a list still held by res would be lost, so res must be fresh or already
// emptied.
void clear(resource *res) {
    res->res_attrs = nullptr;
    memset(&res->res_id, 0, sizeof res->res_id);
}

// One resource from the stream; *stop is where the parser stopped in line,
// *ended whether the stream gave no more lines.
errinfo *parse_fp(FILE *stream, char *line, int size, int *lineno, int *col, resource *res,
                  size_t *stop, bool *ended) {
    *stop = 0;
    *ended = false;
    // A buffer of 2 holds one byte and the terminator, the least with which a read can make
    // progress.
    if (stream == nullptr || line == nullptr || size < 2 || lineno == nullptr || col == nullptr ||
        res == nullptr)
        return err_set(ERR_TYPE_RAP, kCodeArgs);
    clear(res);
    line[0] = '\0';
    parser p(res, lineno, col);
    // The parser is done only at a line break, which is the last byte of a read, so no text of the
    // next resource is left behind in line.
    while (!p.done() && p.error() == nullptr) {
        if (ztfgets(line, size, stream) == nullptr) {
            line[0] = '\0';
            *ended = true;
            return p.finish();
        }
        *stop = p.feed(line, strlen(line));
    }
    return p.error();
}

struct list_tail {
    // The link to fill next: the caller's list head at first, then rl_next of the last node.
    // Appending keeps the input order and needs no walk.
    reslist **slot;
    void add(resource *r) {
        reslist *n = reslist_new(&r->res_id, r->res_attrs);
        // The resource gives up its list here, so the loops that call add() have nothing left to
        // free.
        r->res_attrs = nullptr;
        *slot = n;
        slot = &n->rl_next;
    }
};

void print_error(const errinfo *err, const char *text, int col) {
    ztfprintf(stderr, format_of(kParseErrorFmt, "s"), err->text != nullptr ? err->text : "");
    ztfputs(text, stderr);
    size_t n = strlen(text);
    if (n == 0 || text[n - 1] != '\n')
        ztfputs("\n", stderr);
    // The field width puts the caret under the column: a col of 5 prints four blanks and then the
    // caret.
    ztfprintf(stderr, "%*s\n", col, "^");
}

} // namespace

// ---- writing ----

char *val_str(const char *text, int quote) {
    if (text == nullptr)
        text = "";
    size_t len = strlen(text);
    // An empty value needs the two quotes, since the parser skips an empty place between commas.
    if (len == 0) {
        char *buf = res_textbuf(3);
        memcpy(buf, "\"\"", 3);
        return buf;
    }
    // A carriage return is quoted and escaped too: the reader drops it
    // everywhere else.
    bool q = quote != 0 || 3 * len + 4 > 2048 || strpbrk(text, ":,;\\\n\"#\r") != nullptr ||
             text[0] == ' ' || text[0] == '\t' || text[len - 1] == ' ' || text[len - 1] == '\t';
    // Length alone can force quoting: from 682 bytes on (3 * 682 + 4 = 2050) a value takes the
    // path below, the one that breaks long lines.
    if (!q) {
        char *buf = res_textbuf(len + 1);
        memcpy(buf, text, len + 1);
        return buf;
    }
    std::string out;
    out.reserve(2 * len + 8);
    out += '"';
    size_t count = 1;
    for (const char *p = text; *p != '\0'; p++) {
        // count includes the opening quote. At 2043 an escaped pair may still follow, which gives
        // 2045; the backslash and line break then bring the line to 2047 bytes, and with a
        // terminator that fills a 2048-byte buffer exactly.
        if (count > 2043) {
            out += "\\\n";
            count = 0;
        }
        if (*p == '"' || *p == '\\' || *p == '\r') {
            out += '\\';
            out += *p;
            count += 2;
        } else {
            out += *p;
            count = *p == '\n' ? 0 : count + 1;
        }
    }
    out += '"';
    char *buf = res_textbuf(out.size() + 1);
    memcpy(buf, out.c_str(), out.size() + 1);
    return buf;
}

int res_store(FILE *stream, const resource *res) {
    if (stream == nullptr || res == nullptr)
        return -1;
    for (const attr *a = res->res_attrs; a != nullptr; a = a->a_next) {
        // Copied at once, because the next val_str() call reuses the same thread buffer.
        std::string out = val_str(a->a_name, 0);
        size_t counter = out.size() + 2;
        out += ':';
        for (const val *v = a->a_values; v != nullptr; v = v->v_next) {
            std::string form = val_str(v->v_text, 0);
            // counter starts as the name, the colon and a blank. A 5-byte name gives 7, so a first
            // value of up to 72 bytes stays on the line (7 + 72 = 79).
            if (counter + form.size() < 80) {
                out += ' ';
                out += form;
                counter += 1 + form.size();
            } else {
                // Right after the colon a bare line break would end the resource, so the first
                // value needs a continuation. Later values follow a comma, after which the parser
                // skips the line break.
                if (v == a->a_values)
                    out += '\\';
                out += '\n';
                out += form;
                counter = form.size();
            }
            if (v->v_next != nullptr) {
                out += ',';
                counter++;
            }
        }
        // The semicolon keeps the resource open across the line break. The identifier line below
        // has none, so its line break is what ends the resource.
        out += ";\n";
        if (ztfputs(out.c_str(), stream) == EOF)
            return -1;
    }
    if (ztfprintf(stream, "%s: %s\n", RES_ID_NAME, resid_string(&res->res_id)) < 0)
        return -1;
    return ferror(stream) ? -1 : 0;
}

// ---- reading ----

errinfo *res_parsefp(FILE *stream, char *line, int size, int *lineno, int *col, resource *res) {
    size_t stop;
    bool ended;
    return parse_fp(stream, line, size, lineno, col, res, &stop, &ended);
}

errinfo *res_parsebuf(const char **text, int *lineno, int *col, resource *res) {
    if (text == nullptr || *text == nullptr || lineno == nullptr || col == nullptr ||
        res == nullptr)
        return err_set(ERR_TYPE_RAP, kCodeArgs);
    clear(res);
    parser p(res, lineno, col);
    size_t n = strlen(*text);
    size_t used = p.feed(*text, n);
    *text += used;
    if (p.error() != nullptr || p.done())
        return p.error();
    // The text ran out before a closing line break. That is accepted when it stopped after a
    // semicolon.
    return p.finish();
}

errinfo *reslist_parsefp(FILE *stream, char *line, int size, int *lineno, int *col,
                         reslist **list) {
    if (list == nullptr)
        return err_set(ERR_TYPE_RAP, kCodeArgs);
    *list = nullptr;
    list_tail tail{list};
    for (;;) {
        resource r;
        clear(&r);
        size_t stop;
        bool ended;
        if (errinfo *e = parse_fp(stream, line, size, lineno, col, &r, &stop, &ended)) {
            attrlist_free(r.res_attrs);
            *list = reslist_free(*list);
            return e;
        }
        // A blank line, or an identifier line alone, parses without error but leaves no
        // attributes; such a resource is not listed.
        if (r.res_attrs != nullptr)
            tail.add(&r);
        if (ended || feof(stream) || ferror(stream))
            return nullptr;
    }
}

errinfo *reslist_parsebuf(const char **text, int *lineno, int *col, reslist **list) {
    if (list == nullptr || text == nullptr || *text == nullptr)
        return err_set(ERR_TYPE_RAP, kCodeArgs);
    *list = nullptr;
    list_tail tail{list};
    // Each call either advances *text by at least one byte or returns an error, so the loop ends.
    while (**text != '\0') {
        resource r;
        clear(&r);
        if (errinfo *e = res_parsebuf(text, lineno, col, &r)) {
            attrlist_free(r.res_attrs);
            *list = reslist_free(*list);
            return e;
        }
        if (r.res_attrs != nullptr)
            tail.add(&r);
    }
    return nullptr;
}

int res_parse(FILE *stream, attrlist *attrs) {
    if (stream == nullptr || attrs == nullptr)
        return -1;
    *attrs = nullptr;
    char line[2048];
    int lineno = 0, col = 0;
    resource r;
    clear(&r);
    if (errinfo *e = res_parsefp(stream, line, sizeof line, &lineno, &col, &r)) {
        print_error(e, line, col);
        attrlist_free(r.res_attrs);
        return -1;
    }
    *attrs = r.res_attrs;
    // An empty list is a failure only at the end of the input. A blank line before that gives 0
    // with *attrs null.
    if (r.res_attrs == nullptr && (feof(stream) || ferror(stream)))
        return -1;
    return 0;
}

int res_parseline(const char *text, attrlist *attrs) {
    if (text == nullptr || attrs == nullptr)
        return -1;
    *attrs = nullptr;
    int lineno = 0, col = 0;
    resource r;
    clear(&r);
    // Only the first resource of the text is read; whatever follows it is ignored.
    const char *p = text;
    if (errinfo *e = res_parsebuf(&p, &lineno, &col, &r)) {
        print_error(e, text, col);
        attrlist_free(r.res_attrs);
        return -1;
    }
    *attrs = r.res_attrs;
    return 0;
}

int reslist_parsefp_noerr(FILE *stream, char *line, int size, reslist **list) {
    if (list == nullptr)
        return -1;
    *list = nullptr;
    if (stream == nullptr || line == nullptr || size < 2)
        return -1;
    list_tail tail{list};
    bool skipped = false;
    // The parser needs these counters, but nothing here reports them, and the lines skipped below
    // are not counted.
    int lineno = 0, col = 0;
    for (;;) {
        resource r;
        clear(&r);
        size_t stop = 0;
        bool ended = false;
        errinfo *e = parse_fp(stream, line, size, &lineno, &col, &r, &stop, &ended);
        if (e == nullptr) {
            if (r.res_attrs != nullptr)
                tail.add(&r);
            if (ended || feof(stream) || ferror(stream))
                break;
            continue;
        }
        attrlist_free(r.res_attrs);
        skipped = true;
        if (ended)
            break; // the stream ended inside the bad record
        // Up to and including the next blank line: two newlines with at
        // most carriage returns between them.
        bool newline = false, blank = false;
        // The search starts at the byte that raised the error, so a line break that caused it
        // counts as the first of the two. For a line foo followed by an empty line, stop is 3, the
        // break there sets newline, and the next read completes the blank line.
        const char *p = line + stop;
        while (!blank) {
            // newline and blank outlive each refill of line, so the two line breaks may come from
            // different reads.
            for (; *p != '\0' && !blank; p++) {
                if (*p == '\n')
                    blank = newline, newline = true;
                else if (*p != '\r')
                    newline = false;
            }
            if (blank || ztfgets(line, size, stream) == nullptr)
                break;
            p = line;
        }
        if (!blank)
            break; // the stream ended inside the bad record
    }
    return skipped ? -1 : 0;
}

int resfp_markerror(FILE *stream, int *lineno, int col, const errinfo *err) {
    (void)col; // only the in-place form marks the column
    if (stream == nullptr || lineno == nullptr)
        return -1;
    int rc = 0;
    // The seek puts the mark at the end of the file, wherever reading had stopped. The built-in
    // text opens with #, so the parser skips the mark as a comment.
    if (fseek(stream, 0, SEEK_END) != 0 ||
        ztfprintf(stream, format_of(kMarkFmt, "ds"), *lineno,
                  err != nullptr && err->text != nullptr ? err->text : "") < 0 ||
        fflush(stream) != 0)
        rc = -1;
    *lineno = 0;
    return rc;
}

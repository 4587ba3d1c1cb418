// The lexer of directive sources, and the line reader over a text in memory.
#include "savestream/directive_int.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "util/print.h"

namespace vdx::savestream {

// Splits directive source text into tokens, reading it line by line through a reader callback so
// that streams and texts in memory share one scanner. peek refills the line buffer when it runs
// out and advance steps through it, so a character is looked at before it is passed. scan builds
// one token from these two and leaves its characters in text, which the next scan clears; next
// wraps it and echoes the token while Parse_trace is on. The line count in the thread's module
// state moves as line ends are taken.
char *read_file(char *buffer, int size, void *source) {
    return ztfgets(buffer, size, static_cast<FILE *>(source));
}

char *read_mem(char *buffer, int size, void *source) {
    return fgets_mem(buffer, size, static_cast<const char **>(source));
}

// Bytes are widened as unsigned, so that a UTF-8 byte cannot be mistaken for the negative marks
// C_EOF and C_PIECE.
int Lexer::peek() {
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
        // A buffer of 1023 characters with no newline is the front of a longer line, so no line
        // end is reported and the next read carries on the same token.
        bool full = len == LINE_SIZE - 1 && buf[len - 1] != '\n';
        piece_end = !full && (len == 0 || buf[len - 1] != '\n');
    }
}

int Lexer::peek2() { // the character after the next one, within the piece
    peek();
    return have && pos + 1 < len ? static_cast<unsigned char>(buf[pos + 1]) : C_EOF;
}

// At the end of a piece this drops the buffer, which makes the next peek read a new line; at the
// end of input it changes nothing.
void Lexer::advance() {
    if (have && pos < len)
        pos++;
    else if (have && piece_end)
        have = false;
}

bool Lexer::printable(int c) {
    return c >= 128 || (c >= 0 && (isalnum(c) || ispunct(c) || c == ' '));
}

// Quotes, # and + do not end a word, so a#b is one word while a:b gives word, colon, word. The
// newline and the negative marks end it because they are not printable.
bool Lexer::word_end(int c) {
    return c == ' ' || c == '\t' || c == ':' || c == '\r' || !printable(c);
}

void Lexer::bare_word() {
    for (;;) {
        int c = peek();
        if (c == '\\') {
            int n = peek2();
            // A backslash before the line end stays unread for scan, which skips it together with
            // the line end. Before another character it is dropped and that character is taken
            // literally: a\:b gives the word a:b.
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
bool Lexer::quoted(int quote) {
    for (;;) {
        int c = peek();
        // The line end is not taken, so the next token is still the newline and the line gets
        // counted.
        if (c == C_EOF || c == C_PIECE || c == '\n')
            return false;
        advance();
        if (c == quote)
            return true;
        text += static_cast<char>(c);
    }
}

int Lexer::dirspec() {
    asm_t *a = st();
    while (peek() == ' ' || peek() == '\t')
        advance();
    int c = peek();
    if (c == '"' || c == '\'') {
        advance();
        if (!quoted(c)) {
            ztfprintf(stderr, asm_cat(338, "bad quoted dir, line %d of %s\n"), a->Lineno, a->Name);
            return T_ILLEGAL;
        }
    } else {
        for (;;) {
            c = peek();
            if (c < 0 || c == ' ' || c == '\t' || c == '>' || c == ':' || c == '\r' || c == '\n')
                break;
            text += static_cast<char>(c);
            advance();
        }
    }
    while (peek() == ' ' || peek() == '\t')
        advance();
    // An unquoted name stops at a blank, so << /a b >> fails here: b stands where >> is expected.
    if (peek() == '>' && peek2() == '>') {
        advance();
        advance();
        return T_DIRSPEC;
    }
    ztfprintf(stderr, asm_cat(339, "bad dir spec, line %d of %s\n"), a->Lineno, a->Name);
    return T_ILLEGAL;
}

int Lexer::scan() {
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
                // Input that ends inside a comment still yields a newline token, which closes a
                // statement on that line; the next scan returns T_END.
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
                ztfprintf(stderr, asm_cat(775, "bad quoted string, line %d of %s\n"), a->Lineno,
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
            // The first character is taken literally, so \#x is the word #x, and a word begun this
            // way is T_WORD even when it spells __trace__.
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
        ztfprintf(stderr, asm_cat(340, "non printable char on line %d of %s\n"), a->Lineno,
                  a->Name);
        advance();
        return T_ILLEGAL;
    }
}

int Lexer::next() {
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

} // namespace vdx::savestream

VDX_BEGIN_DECLS

char *fgets_mem(char *buffer, int size, const char **cursor) {
    // An exhausted text is the end of input, so a closing newline adds no empty line, while an
    // empty line in the middle is returned as an empty text.
    if (cursor == nullptr || *cursor == nullptr || **cursor == '\0' || size <= 0)
        return nullptr;
    const char *p = *cursor;
    int n = 0;
    while (n < size - 1 && p[n] != '\0' && p[n] != '\n')
        n++;
    memcpy(buffer, p, n);
    buffer[n] = '\0';
    p += n;
    // A line of exactly size - 1 characters leaves its newline unread. The next call then returns
    // an empty text, which the lexer takes as the end of that line.
    if (*p == '\n' && n < size - 1)
        p++;
    *cursor = p;
    return buffer;
}

VDX_END_DECLS

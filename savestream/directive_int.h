// Internals of the directive rules, shared by their files: the lexer, the
// parser's entry points, the look-ups of built-in names and modules, and the
// freeing of specifications and work.
#ifndef VDX_SAVESTREAM_DIRECTIVE_INT_H
#define VDX_SAVESTREAM_DIRECTIVE_INT_H

#include <stddef.h>

#include <string>

#include "savestream/asmstate.h"
#include "savestream/directive.h"

namespace vdx::savestream {

constexpr int LINE_SIZE = 1024;

// A text of the module's catalogue set, the default when it has none.
// The calling thread's module state.
asm_t *st();

asmsfunc *find_builtin(const char *name);
sdirfunc *find_dirfunc(const char *name);
// The program of an external module can be run; reports the name when not.
bool program_found(const char *name);
// A kind letter of the three groups.
bool is_kind(int c);

void free_specs(asm_spec *s, const asm_spec *stop);
// A copy of a specification with its lists; null when memory runs out.
asm_spec *copy_spec(const asm_spec *s);
void free_work(asm_work *w);

// The stand-ins that directive_set_hooks installs (null: the defaults).
extern directive_exec_hook_t exec_hook;
extern directive_extern_hook_t extern_hook;
extern directive_walk_hook_t walk_hook;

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

// Line readers over a stream and over a text in memory (a cursor).
char *read_file(char *buffer, int size, void *source);
char *read_mem(char *buffer, int size, void *source);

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

    int peek();
    int peek2(); // the character after the next one, within the piece
    void advance();

    static bool printable(int c);
    static bool word_end(int c);

    void bare_word();

    // Reads a quoted text whose opening quote was taken; false without the
    // closing one on the same line.
    bool quoted(int quote);

    int dirspec();

    int scan();

    int next();
};

// ---- Parser ---------------------------------------------------------------

// Parses a source into the current directive set; 0 when accepted.
int parse_stream(reader_t read, void *source);
// Parses a prototype source (only its directory specifications remain);
// 1 on success.
int parse_directives(const char *source_name, reader_t read, void *source);

} // namespace vdx::savestream

#endif

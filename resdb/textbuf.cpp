// The thread's shared result buffer of the resource layer's text forms.
#include "resdb/textbuf.h"

#include <cstdlib>

#include "util/ztinit.h"

namespace {

struct textbuf {
    char *text;
    size_t size;
};

void textbuf_clean(void *p) {
    textbuf *t = static_cast<textbuf *>(p);
    free(t->text);
    free(t);
}

void *textbuf_t_init(varp_clean_t *clean) {
    *clean = textbuf_clean;
    return xcalloc(1, sizeof(textbuf));
}

} // namespace

char *res_textbuf(size_t need) {
    textbuf *t = static_cast<textbuf *>(T_GetDataAreaPtr(textbuf_t_init));
    if (need > t->size) {
        free(t->text);
        t->text = static_cast<char *>(xmalloc(need));
        t->size = need;
    }
    return t->text;
}

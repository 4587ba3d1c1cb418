// The thread's shared result buffer of the resource layer's text forms; it
// lives in the thread's resource-access area.
#include "resdb/textbuf.h"

#include <cstdlib>

#include "resdb/rap.h"
#include "util/ztinit.h"

char *res_textbuf(size_t need) {
    rap_t *t = rap_t_area();
    if (need > t->rt_textsize || t->rt_text == nullptr) {
        free(t->rt_text);
        t->rt_text = static_cast<char *>(xmalloc(need ? need : 1));
        t->rt_textsize = need ? need : 1;
    }
    return t->rt_text;
}

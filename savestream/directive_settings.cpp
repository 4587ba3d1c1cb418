// The settings a built-in module applies to the save, and its options.
#include "savestream/directive_int.h"

#include <cstring>

#include "util/print.h"

using namespace vdx::savestream;

// Carries the options of an asmsfunc entry over to the settings of a walk, and reads the verbosity
// options of a module line. Both functions work in place: apply_savestate writes through
// ctx->settings, while handle_internal_args adds to the global Vflag. Most fields change only
// where the entry sets them, so settings from outer modules stay in force.
VDX_BEGIN_DECLS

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
    // The entry's own wrapper node is linked into the list, so it may go in once only: a second
    // link would overwrite its next pointer and could close the list into a loop.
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
    // Turning holes on counts up, so two modules give 2, while a single off drops it to 0.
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
        // Each v counts: "-vvv" adds 3 to Vflag, "-vx" adds 1.
        for (const char *p = o + 1; *p == 'v'; p++)
            Vflag++;
        raised = 1;
    }
    return raised;
}

VDX_END_DECLS

// Directive files and the rules that choose a module for each file.
#include "savestream/directive.h"

const char *Vdx = ".vdx";
int Vflag = 0;
asmsfunc *Asmsfuncs = nullptr;
sdirfunc *Sdirfuncs = nullptr;

// SPDX-License-Identifier: MIT
// intecho's main program with none of what src/filter.cpp adds: the job
// as libf2c alone does it, which the suite and the benchmark measure
// intecho against where intecho does more than libf2c would (the rest of a
// long line).
#include "filter.h"

void filter::start() {}
void filter::flush_prompt() {}
void filter::skip_record_fast() {}

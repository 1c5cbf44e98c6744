// The one diagnostic a failed macro call reports: the error value of the
// token layer and the syntax reader, under the name the macro's steps use.
// Errors at a node and the compile-error rendering are in lib/diagnostics.h.
#pragma once

#include "tokens/error.h"

namespace tamblor {

using MacroError = Error;

}  // namespace tamblor

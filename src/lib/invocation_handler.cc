#include "lib/invocation_handler.h"

namespace tamblor {

TokenStream invocation_handler(const TokenStream& /*attr*/, const TokenStream& input,
                               const Span& /*call_site*/) {
  return input;
}

}  // namespace tamblor

// The rules that decide whether a function can serve as the handler.
#pragma once

#include "base/error.h"
#include "macro_input_parser/parsed_type.h"
#include "syntax/item.h"

namespace tamblor {

// The classes of the handler's parameter and return type.
struct HandlerClasses {
  ParsedType argument;
  ParsedType result;
};

// Applies the handler rules in their fixed order; the first refusal is the
// result. On success the argument class is Empty, Utf8String or ByteVector
// and the return type's class is never Empty.
Result<HandlerClasses> apply_handler_rules(const syntax::FnItem& fn_item, const Span& call_site);

}  // namespace tamblor

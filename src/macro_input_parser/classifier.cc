// Classification of the handler's parameter and return types.
#include "macro_input_parser/parsed_type.h"
#include "syntax/node_error.h"

namespace tamblor {
namespace {

constexpr const char* kNotAPath = "Incorrect argument type - only Vec<u8> and String are supported";
constexpr const char* kNoSegment =
    "The invocation handler should have a non-empty input argument type";
constexpr const char* kUnsupported =
    "Only String and Vec<u8> input types are supported (also, it is possible not to specify the "
    "input argument)";
constexpr const char* kNotBracketed = "It has to be a bracketed value after Vec";
constexpr const char* kBadElement = "Unsuitable type in Vec brackets - only Vec<u8> is supported";
constexpr const char* kUnknownArgument = "Unknown argument";

}  // namespace

// Narrows from the outside in: the type must be a path, the path must have a segment, and the last
// segment's name picks the class. For `std::vec::Vec<u8>` that name is `Vec`, parse_vec_bracket
// gives "u8", and the result is ByteVector; `&str` already stops at the kind check.
Result<ParsedType> ParsedType::from_type(syntax::Type input_type, const Span& call_site) {
  if (input_type.kind() != syntax::TypeKind::Path) {
    return error_at_node(input_type, kNotAPath, call_site);
  }
  // The qualified-self part and a leading `::` are not examined.
  const syntax::Path path = input_type.path();
  if (path.segment_count() == 0) return error_at_node(path, kNoSegment, call_site);

  // Only the last segment decides; `other::String` counts as `String`.
  const syntax::PathSegment last = path.last_segment();
  // The text keeps a raw prefix, so `r#String` matches neither name below.
  const std::string name = last.ident().ident_string();
  if (name == "String") return ParsedType(Utf8String);
  if (name != "Vec") return error_at_node(last, kUnsupported, call_site);

  Result<std::string> element = parse_vec_bracket(last.arguments(), call_site);
  if (!element.ok()) return std::move(element).error();
  // Only the element's text came back, without its node, so this error sits at `call_site`.
  // `Vec<u16>` ends here.
  if (*element != "u8") return MacroError::at(call_site, kBadElement);
  return ParsedType(ByteVector);
}

// Checks only the shape of the brackets and leaves the name to from_type: `Vec<Foo>` succeeds here
// with "Foo".
Result<std::string> ParsedType::parse_vec_bracket(syntax::PathArguments arguments,
                                                  const Span& call_site) {
  const syntax::AngleBracketedArgs angle = arguments.angle_bracketed();
  if (!angle) return error_at_node(arguments, kNotBracketed, call_site);
  // Only the first argument is examined.
  if (angle.empty()) return error_at_node(angle, kBadElement, call_site);
  const syntax::GenericArgument first = angle.arg(0);
  // A generic argument need not be a type; a lifetime, for instance, has none to give.
  const syntax::Type element = first.type();
  if (!element) return error_at_node(first, kBadElement, call_site);
  if (element.kind() != syntax::TypeKind::Path) {
    return error_at_node(element, kBadElement, call_site);
  }
  const syntax::Path path = element.path();
  // Stricter than the outer path: `Vec<std::primitive::u8>` has three segments and is refused,
  // although its last one is `u8`.
  if (path.segment_count() != 1) return error_at_node(path, kBadElement, call_site);
  return path.segment(0).ident().ident_string();
}

// Receivers, variadics and parameters without a pattern are refused before any type is looked at.
Result<ParsedType> ParsedType::from_fn_arg(syntax::FnArg fn_arg, const Span& call_site) {
  if (fn_arg.kind() != syntax::FnArgKind::Typed) {
    return error_at_node(fn_arg, kUnknownArgument, call_site);
  }
  return from_type(fn_arg.type(), call_site);
}

// Only an unwritten return type is Empty. A written `-> ()` goes to from_type, which takes nothing
// but paths, and is an error.
Result<ParsedType> ParsedType::from_return_type(syntax::ReturnType ret_type,
                                                const Span& call_site) {
  if (!ret_type.present()) return ParsedType(Empty);
  return from_type(ret_type.type(), call_site);
}

}  // namespace tamblor

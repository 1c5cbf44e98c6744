// The value of a string literal, from its source text.
#pragma once

#include <string>
#include <string_view>

namespace tamblor {

// Reads the string literal whose source text is `literal` (`"a\n"`,
// `r#"a"#`, with no suffix), as the lexer has checked it, into `value`.
// False for any other literal (a byte or C string, a number) or a suffix.
bool string_literal_value(std::string_view literal, std::string& value);

}  // namespace tamblor

// Where tamblor-expand writes: its output and its diagnostics pass here.
// A failed write is remembered by its stream, and the run ends with
// finish_output, which reports it once.
#pragma once

#include <cstdio>
#include <string_view>

namespace tamblor::cli {

// Writes `text` to `out`; false when it fails (the stream then keeps its
// error, and finish_output reports it).
bool write(std::FILE* out, std::string_view text);

// Flushes `out`; false when that fails (remembered as a failed write).
bool flush(std::FILE* out);

// Flushes `out` and returns `status`, unless a write to `out` failed: then
// says so on `err` ("error: cannot write the output: ...") and returns 2.
// A reader that went away (a broken pipe, with SIGPIPE ignored) is not
// reported, as command-line tools do, but the status is still 2.
int finish_output(std::FILE* out, std::FILE* err, int status);

}  // namespace tamblor::cli

//! The `#[invocation_handler]` attribute: write one ordinary Rust function, the
//! *handler*, and the macro generates the module's exported entry point
//! `invoke`, which reads a request from module memory, calls the handler and
//! writes its answer back.
//!
//! ```text
//! host ──invoke(ptr, len)──▶ memory::read_request_from_mem ─▶ handler(request)
//! host ◀──NonNull<u8>─────── memory::write_response_to_mem ◀─ its answer
//! ```
//!
//! The macro's work is done by a C++20 library that this crate's build script
//! compiles with the system's C++ compiler; see [Building](#building) for
//! what that needs.
//!
//! # Quick start
//!
//! In the module's `Cargo.toml` (a module is usually a `cdylib`):
//!
//! ```toml
//! [lib]
//! crate-type = ["cdylib"]
//!
//! [dependencies]
//! tamblor_sdk_macro = { path = "../tamblor/crates/tamblor_sdk_macro" }
//! # or: tamblor_sdk_macro = { git = "<the repository's URL>" }
//! # or, from a registry or a directory of packaged crates: tamblor_sdk_macro = "0.1"
//! ```
//!
//! In `src/lib.rs`, bring a `memory` module into scope (it moves bytes
//! between the host and the module; [what it must provide](#the-memory-module))
//! and put the attribute on the handler:
//!
//! ```
//! # mod memory {
//! #     pub fn read_request_from_mem(_ptr: *mut u8, _len: usize) -> Vec<u8> { Vec::new() }
//! #     pub fn write_response_to_mem(_bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> { Err(()) }
//! # }
//! // mod memory;   (the module's runtime: src/memory.rs)
//! use tamblor_sdk_macro::invocation_handler;
//!
//! #[invocation_handler]
//! fn greeting(name: String) -> String {
//!     format!("Hello, {}!", name)
//! }
//! # fn main() {}
//! ```
//!
//! `cargo build --release` then gives a library that exports one function,
//! `invoke`. [The `memory` module](#the-memory-module) shows a complete
//! runtime, and what a host does to call `invoke`.
//!
//! # Handler shapes
//!
//! The handler takes one parameter of type `String` or `Vec<u8>`, or none, and
//! returns `String` or `Vec<u8>`:
//!
//! | Handler | What it receives | What is sent back |
//! |---|---|---|
//! | `fn h(request: String) -> String` | the request bytes as UTF-8 text | the text's bytes |
//! | `fn h(request: Vec<u8>) -> Vec<u8>` | the request bytes | the bytes |
//! | `fn h(request: String) -> Vec<u8>`, `fn h(request: Vec<u8>) -> String` | as above | as above |
//! | `fn h() -> String`, `fn h() -> Vec<u8>` | nothing (the request is still read, then dropped) | as above |
//!
//! ```
//! # mod memory {
//! #     pub fn read_request_from_mem(_ptr: *mut u8, _len: usize) -> Vec<u8> { Vec::new() }
//! #     pub fn write_response_to_mem(_bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> { Err(()) }
//! # }
//! use tamblor_sdk_macro::invocation_handler;
//!
//! /// Reverses the request's bytes.
//! #[invocation_handler]
//! pub fn reverse(mut data: Vec<u8>) -> std::vec::Vec<u8> {
//!     data.reverse();
//!     data
//! }
//! # fn main() {}
//! ```
//!
//! ```
//! # mod memory {
//! #     pub fn read_request_from_mem(_ptr: *mut u8, _len: usize) -> Vec<u8> { Vec::new() }
//! #     pub fn write_response_to_mem(_bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> { Err(()) }
//! # }
//! use tamblor_sdk_macro::invocation_handler;
//!
//! #[invocation_handler]
//! fn version() -> ::std::string::String {
//!     "1.0".to_string()
//! }
//! # fn main() {}
//! ```
//!
//! How the types are judged. The macro sees only the tokens of the signature,
//! so it reads the types as written and resolves no names:
//!
//! - The type is judged by the last segment of its path: `String`,
//!   `std::string::String` and `::std::string::String` are text; `Vec<u8>`,
//!   `std::vec::Vec<u8>` and `Vec::<u8>` are bytes. (So is `other::String`:
//!   the generated code then still calls `String::from_utf8`.)
//! - The element type of `Vec` must be written as the single identifier `u8`:
//!   `Vec<std::primitive::u8>` is refused.
//! - Type aliases (`type Bytes = Vec<u8>;`) and types that reach the handler
//!   through a `macro_rules!` fragment (`$t:ty`) are refused: write `String` or
//!   `Vec<u8>` out in the signature.
//! - The parameter's pattern is not examined: `request`, `mut request` and `_`
//!   all work.
//! - The handler's own attributes, doc comments and visibility are kept.
//!
//! A return type is required. The macro refuses `const`, `unsafe`, `extern`
//! (with or without an ABI string), generic parameters and `where` clauses,
//! variadic parameters, more than one parameter, `self` parameters, and every
//! other parameter or return type; each refusal is one compile error, listed
//! in the [catalogue](#diagnostics) below.
//!
//! `async fn` passes the macro's rules, but the generated `invoke` cannot use
//! the future it returns: the compiler then reports its own error at the
//! attribute (for a `String` handler, that `as_bytes` is not a method of
//! `impl Future<Output = String>`). Handlers are synchronous.
//!
//! # `init_fn`: initialisation on the first call
//!
//! `#[invocation_handler(init_fn = name)]` names a function that `invoke`
//! calls, without arguments, before it handles its first request:
//!
//! ```
//! # mod memory {
//! #     use std::cell::RefCell;
//! #     use std::ptr::NonNull;
//! #     thread_local!(static RESPONSE: RefCell<Vec<u8>> = RefCell::new(Vec::new()));
//! #     pub fn read_request_from_mem(ptr: *mut u8, len: usize) -> Vec<u8> {
//! #         unsafe { std::slice::from_raw_parts(ptr, len) }.to_vec()
//! #     }
//! #     pub fn write_response_to_mem(bytes: &[u8]) -> Result<NonNull<u8>, ()> {
//! #         RESPONSE.with(|r| {
//! #             *r.borrow_mut() = bytes.to_vec();
//! #             NonNull::new(r.borrow_mut().as_mut_ptr()).ok_or(())
//! #         })
//! #     }
//! #     pub fn last_response() -> Vec<u8> { RESPONSE.with(|r| r.borrow().clone()) }
//! # }
//! # fn call(request: &str) -> String {
//! #     let mut request = request.as_bytes().to_vec();
//! #     unsafe { invoke(request.as_mut_ptr(), request.len()) };
//! #     String::from_utf8(memory::last_response()).unwrap()
//! # }
//! use std::sync::atomic::{AtomicU32, Ordering};
//! use tamblor_sdk_macro::invocation_handler;
//!
//! static SETUPS: AtomicU32 = AtomicU32::new(0);
//!
//! fn setup() {
//!     SETUPS.fetch_add(1, Ordering::SeqCst);
//! }
//!
//! #[invocation_handler(init_fn = setup)]
//! fn greeting(name: String) -> String {
//!     format!("Hello, {}!", name)
//! }
//!
//! # fn main() {
//! // `call` copies a request into memory, calls `invoke` and reads the answer.
//! assert_eq!(call("Ada"), "Hello, Ada!");
//! assert_eq!(call("Grace"), "Hello, Grace!");
//! assert_eq!(SETUPS.load(Ordering::SeqCst), 1);
//! # }
//! ```
//!
//! - The function runs once, on the first call of `invoke`, before the request
//!   is read; later calls skip it. Whatever it returns is dropped.
//! - A generated flag, `static mut __TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93: bool`,
//!   records that it ran; it is set after the function returns, so if the
//!   function panics, the next call runs it again.
//! - The flag is a plain `static mut`, with no lock: the host must not call
//!   `invoke` from two threads at once.
//! - `name` is one identifier (a raw identifier such as `r#init` too) that is
//!   in scope where the handler is declared; to use a function of another
//!   module, import it with `use`. `#[invocation_handler]` and
//!   `#[invocation_handler()]` mean the same: no initialisation.
//! - The generated call `name()` carries the span of the attribute, so an error
//!   in it (a misspelt name, a function that takes arguments) is reported at
//!   the attribute.
//!
//! # The generated code
//!
//! The macro's output is the handler, unchanged, followed by the exported
//! `invoke`. For
//!
//! ```
//! # mod memory {
//! #     pub fn read_request_from_mem(_ptr: *mut u8, _len: usize) -> Vec<u8> { Vec::new() }
//! #     pub fn write_response_to_mem(_bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> { Err(()) }
//! # }
//! # // expansion-input: greeting
//! # use tamblor_sdk_macro::invocation_handler;
//! # fn init() {}
//! #[invocation_handler(init_fn = init)]
//! fn greeting(name: String) -> String {
//!     String::from("Hello, ") + &name
//! }
//! # fn main() {}
//! ```
//!
//! the output is exactly this code (laid out by hand; the tests compare it
//! with the macro's output):
//!
//! ```
//! # mod memory {
//! #     pub fn read_request_from_mem(_ptr: *mut u8, _len: usize) -> Vec<u8> { Vec::new() }
//! #     pub fn write_response_to_mem(_bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> { Err(()) }
//! # }
//! # // expansion-output: greeting
//! # use tamblor_sdk_macro::invocation_handler;
//! # fn init() {}
//! fn greeting(name: String) -> String {
//!     String::from("Hello, ") + &name
//! }
//! static mut __TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93: bool = false;
//! #[doc = "The module's entry point: calls the handler on the `len` bytes at `ptr`; returns where its answer was written."]
//! #[no_mangle]
//! pub unsafe fn invoke(ptr: *mut u8, len: usize) -> std::ptr::NonNull<u8> {
//!     if !__TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93 {
//!         init();
//!         unsafe {
//!             __TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93 = true;
//!         }
//!     }
//!     let arg = memory::read_request_from_mem(ptr, len);
//!     let arg = String::from_utf8(arg).unwrap();
//!     let result = greeting(arg);
//!     memory::write_response_to_mem(result.as_bytes()).expect("Putting result string to memory has failed")
//! }
//! # fn main() {}
//! ```
//!
//! Without `init_fn` the flag and the `if` block are absent; everything else is
//! the same. The statements depend only on the shapes of the parameter and the
//! return type:
//!
//! | Shape | Statements in `invoke` |
//! |---|---|
//! | `String` parameter | `let arg = memory::read_request_from_mem(ptr, len);` `let arg = String::from_utf8(arg).unwrap();` `let result = h(arg);` |
//! | `Vec<u8>` parameter | `let arg = memory::read_request_from_mem(ptr, len);` `let result = h(arg);` |
//! | no parameter | `let arg = memory::read_request_from_mem(ptr, len);` `let result = h();` |
//! | `String` result (last, without `;`) | `memory::write_response_to_mem(result.as_bytes()).expect("Putting result string to memory has failed")` |
//! | `Vec<u8>` result (last, without `;`) | `memory::write_response_to_mem(&result[..]).expect("Putting result vector to memory has failed")` |
//!
//! For example, a handler without parameter that returns bytes:
//!
//! ```
//! # mod memory {
//! #     pub fn read_request_from_mem(_ptr: *mut u8, _len: usize) -> Vec<u8> { Vec::new() }
//! #     pub fn write_response_to_mem(_bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> { Err(()) }
//! # }
//! # // expansion-input: status
//! # use tamblor_sdk_macro::invocation_handler;
//! #[invocation_handler]
//! fn status() -> Vec<u8> {
//!     b"ready".to_vec()
//! }
//! # fn main() {}
//! ```
//!
//! becomes
//!
//! ```
//! # mod memory {
//! #     pub fn read_request_from_mem(_ptr: *mut u8, _len: usize) -> Vec<u8> { Vec::new() }
//! #     pub fn write_response_to_mem(_bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> { Err(()) }
//! # }
//! # // expansion-output: status
//! # use tamblor_sdk_macro::invocation_handler;
//! fn status() -> Vec<u8> {
//!     b"ready".to_vec()
//! }
//! #[doc = "The module's entry point: calls the handler on the `len` bytes at `ptr`; returns where its answer was written."]
//! #[no_mangle]
//! pub unsafe fn invoke(ptr: *mut u8, len: usize) -> std::ptr::NonNull<u8> {
//!     let arg = memory::read_request_from_mem(ptr, len);
//!     let result = status();
//!     memory::write_response_to_mem(&result[..]).expect("Putting result vector to memory has failed")
//! }
//! # fn main() {}
//! ```
//!
//! What to know about the output:
//!
//! - `invoke` is `pub unsafe fn invoke(ptr: *mut u8, len: usize) -> std::ptr::NonNull<u8>`,
//!   with the Rust ABI (no `extern "C"`) and `#[no_mangle]`, so the library
//!   exports it under the plain name `invoke`. `ptr` and `len` are the
//!   position and the length in bytes of the request in module memory; the
//!   result is the pointer that `memory::write_response_to_mem` gave for the
//!   written answer.
//! - `invoke` carries a one-line doc comment, so a module that denies
//!   `missing_docs` builds. The generated code also passes the other lints
//!   that modules commonly deny: `unsafe_op_in_unsafe_fn`, `unreachable_pub`,
//!   `clippy::all` and `clippy::pedantic`. Only the handler can meet
//!   `clippy::needless_pass_by_value`, when it reads its `String` or `Vec<u8>`
//!   without consuming it: the parameter must be taken by value, so allow the
//!   lint on the handler (`#[allow(clippy::needless_pass_by_value)]`, which
//!   the macro keeps with the handler).
//! - One handler per program: every handler exports `invoke`, so a second
//!   handler in the same crate, or a handler that is itself named `invoke`,
//!   fails with the compiler's "the name `invoke` is defined multiple times".
//! - The names in the generated code (`memory`, `String`, the `init_fn`
//!   function) resolve where the attribute is written; every generated token
//!   carries the attribute's span, while the handler keeps its own spans, so
//!   errors inside the handler point at the handler's source.
//! - Modules may use any edition, 2024 included: the generated tokens are read
//!   with this crate's edition (2021), in which `#[no_mangle]` is accepted
//!   as written.
//! - On a refused handler the output is the compile error alone: the handler
//!   itself is not emitted, so the compiler may add errors about it missing.
//!
//! # The `memory` module
//!
//! The generated code calls two functions through the relative path
//! `memory::…`, so a module named `memory` must be in scope where the handler
//! is declared, either declared there (`mod memory;`) or imported
//! (`use my_runtime::memory;`). It must provide:
//!
//! | Function | Called as | Must give |
//! |---|---|---|
//! | `read_request_from_mem` | `memory::read_request_from_mem(ptr, len)`, with the `ptr: *mut u8` and `len: usize` that `invoke` received | the request as a `Vec<u8>` |
//! | `write_response_to_mem` | `memory::write_response_to_mem(bytes)`, with the answer as a `&[u8]` | a value whose `.expect(message)` gives the `std::ptr::NonNull<u8>` that `invoke` returns, such as `Result<NonNull<u8>, E>` with `E: Debug`, or `Option<NonNull<u8>>` |
//!
//! An imported runtime, whose write gives an `Option`:
//!
//! ```
//! mod runtime {
//!     pub mod memory {
//!         use std::ptr::NonNull;
//!         pub fn read_request_from_mem(ptr: *mut u8, len: usize) -> Vec<u8> {
//!             unsafe { std::slice::from_raw_parts(ptr, len) }.to_vec()
//!         }
//!         pub fn write_response_to_mem(bytes: &[u8]) -> Option<NonNull<u8>> {
//!             NonNull::new(Box::leak(bytes.to_vec().into_boxed_slice()).as_mut_ptr())
//!         }
//!     }
//! }
//! use runtime::memory;
//! use tamblor_sdk_macro::invocation_handler;
//!
//! #[invocation_handler]
//! fn upper(text: String) -> String {
//!     text.to_uppercase()
//! }
//! # fn main() {
//! #     let mut request = b"ada".to_vec();
//! #     let answer = unsafe { invoke(request.as_mut_ptr(), request.len()) };
//! #     assert_eq!(unsafe { std::slice::from_raw_parts(answer.as_ptr(), 3) }, b"ADA");
//! # }
//! ```
//!
//! How the request gets into memory and how the host learns the answer's
//! length is the runtime's own convention. The smallest runtime (in a module
//! of edition 2024, its `#[no_mangle]` is written `#[unsafe(no_mangle)]`):
//! the host asks the module to `allocate` a buffer, writes the request into it
//! and calls `invoke`, which takes the buffer over; the answer comes back as a
//! block holding a little-endian `u32` length followed by the bytes, which the
//! host reads and hands back to `deallocate`.
//!
//! ```
//! mod memory {
//!     use std::alloc::{alloc, dealloc, Layout};
//!     use std::ptr::NonNull;
//!
//!     /// Allocates `len` bytes for the host to write a request into.
//!     #[no_mangle]
//!     pub extern "C" fn allocate(len: usize) -> *mut u8 {
//!         if len == 0 {
//!             return NonNull::dangling().as_ptr();
//!         }
//!         match Layout::array::<u8>(len) {
//!             Ok(layout) => unsafe { alloc(layout) },
//!             Err(_) => std::ptr::null_mut(),
//!         }
//!     }
//!
//!     /// Releases a block obtained from `allocate` or returned by `invoke`.
//!     ///
//!     /// # Safety
//!     /// `ptr` and `len` must describe one block this module handed out.
//!     #[no_mangle]
//!     pub unsafe extern "C" fn deallocate(ptr: *mut u8, len: usize) {
//!         if len != 0 && !ptr.is_null() {
//!             dealloc(ptr, Layout::array::<u8>(len).unwrap())
//!         }
//!     }
//!
//!     /// Takes ownership of the request that the host wrote at `ptr`.
//!     pub fn read_request_from_mem(ptr: *mut u8, len: usize) -> Vec<u8> {
//!         if len == 0 || ptr.is_null() {
//!             return Vec::new();
//!         }
//!         unsafe { Vec::from_raw_parts(ptr, len, len) }
//!     }
//!
//!     #[derive(Debug)]
//!     pub struct WriteError;
//!
//!     /// Copies the response into a fresh length-prefixed block for the host.
//!     pub fn write_response_to_mem(bytes: &[u8]) -> Result<NonNull<u8>, WriteError> {
//!         let len = u32::try_from(bytes.len()).map_err(|_| WriteError)?;
//!         let block = NonNull::new(allocate(bytes.len() + 4)).ok_or(WriteError)?;
//!         unsafe {
//!             std::ptr::copy_nonoverlapping(len.to_le_bytes().as_ptr(), block.as_ptr(), 4);
//!             std::ptr::copy_nonoverlapping(bytes.as_ptr(), block.as_ptr().add(4), bytes.len());
//!         }
//!         Ok(block)
//!     }
//! }
//!
//! use tamblor_sdk_macro::invocation_handler;
//!
//! #[invocation_handler]
//! fn greeting(name: String) -> String {
//!     format!("Hello, {}!", name)
//! }
//! # fn main() {
//! #     // What a host does, here from Rust.
//! #     let request = b"Ada";
//! #     let buffer = memory::allocate(request.len());
//! #     unsafe { std::ptr::copy_nonoverlapping(request.as_ptr(), buffer, request.len()) };
//! #     let block = unsafe { invoke(buffer, request.len()) }.as_ptr();
//! #     let mut len = [0u8; 4];
//! #     unsafe { std::ptr::copy_nonoverlapping(block, len.as_mut_ptr(), 4) };
//! #     let len = u32::from_le_bytes(len) as usize;
//! #     let answer = unsafe { std::slice::from_raw_parts(block.add(4), len) }.to_vec();
//! #     unsafe { memory::deallocate(block, len + 4) };
//! #     assert_eq!(answer, b"Hello, Ada!");
//! # }
//! ```
//!
//! # Run-time failures
//!
//! The generated code has two ways to fail, and both panic inside `invoke`:
//!
//! - A `String` handler whose request is not valid UTF-8: `String::from_utf8`
//!   fails, and its `unwrap` panics with
//!   ``called `Result::unwrap()` on an `Err` value: FromUtf8Error { … }``.
//!   Take `Vec<u8>` to handle any bytes.
//! - A failed write: when `write_response_to_mem` gives an error, `expect`
//!   panics with "Putting result string to memory has failed" (a `String`
//!   result) or "Putting result vector to memory has failed" (a `Vec<u8>`
//!   result), followed by the error's `Debug` form.
//!
//! ```should_panic
//! # mod memory {
//! #     use std::ptr::NonNull;
//! #     pub fn read_request_from_mem(ptr: *mut u8, len: usize) -> Vec<u8> {
//! #         unsafe { std::slice::from_raw_parts(ptr, len) }.to_vec()
//! #     }
//! #     pub fn write_response_to_mem(bytes: &[u8]) -> Result<NonNull<u8>, ()> {
//! #         NonNull::new(bytes.as_ptr() as *mut u8).ok_or(())
//! #     }
//! # }
//! use tamblor_sdk_macro::invocation_handler;
//!
//! #[invocation_handler]
//! fn echo(text: String) -> String {
//!     text
//! }
//!
//! # fn main() {
//! let mut request = vec![0xff, 0xfe]; // not UTF-8
//! unsafe { invoke(request.as_mut_ptr(), request.len()) }; // panics in `unwrap`
//! # }
//! ```
//!
//! ```should_panic
//! mod memory {
//!     pub fn read_request_from_mem(_ptr: *mut u8, _len: usize) -> Vec<u8> {
//!         Vec::new()
//!     }
//!     pub fn write_response_to_mem(_bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, &'static str> {
//!         Err("out of memory")
//!     }
//! }
//! use tamblor_sdk_macro::invocation_handler;
//!
//! #[invocation_handler]
//! fn status() -> Vec<u8> {
//!     b"ready".to_vec()
//! }
//!
//! # fn main() {
//! // Panics: "Putting result vector to memory has failed: "out of memory""
//! unsafe { invoke(std::ptr::null_mut(), 0) };
//! # }
//! ```
//!
//! The generated code catches no panic. In a `wasm32-unknown-unknown` module a
//! panic traps. In a native module it would unwind into the host, which a C
//! host cannot handle: build native modules with `panic = "abort"` in the
//! profile, so that a panic ends the process instead.
//!
//! # Building
//!
//! The build script compiles the C++ library from the crate's own `cpp`
//! folder (in the repository a link to its `src`, whose files the packaged
//! crate holds), so the crate builds however it is had: from a registry, by
//! `git` or `path`, or vendored. It needs:
//!
//! - a C++20 compiler (GCC 12 and Clang 14 are tested) and `ar`; no CMake and
//!   no network (`cargo build --offline` works). MSVC is not supported: on
//!   Windows, use a `-gnu` target with MinGW-w64;
//! - Rust 1.63 or newer (`rust-version = "1.63"`; tested with 1.63 and 1.95).
//!
//! Environment variables read by the build script:
//!
//! | Variable | Default | Meaning |
//! |---|---|---|
//! | `CXX` | `c++` | the C++ compiler, with arguments and a wrapper if wanted (`ccache g++`, `g++ -m64`) |
//! | `CXXFLAGS` | none | extra flags, added after the script's own, so they can override them |
//! | `AR` | `ar` | the archiver, with arguments if wanted |
//! | `ARFLAGS` | none | extra flags for the archiver |
//! | `CXXSTDLIB` | `stdc++` (`c++` on Apple and the BSDs, `c++_shared` on Android) | the C++ runtime to link: `stdc++`, `c++` for libc++, `static=NAME` to link one statically; empty to link none |
//! | `TAMBLOR_CXX_STDLIB` | none | the same for this crate alone, winning over `CXXSTDLIB` (which reaches every crate built with `cc`); `none` to link none |
//!
//! They are read as the `cc` crate reads them, so that a setup made for it
//! (ccache, sccache, distcc) serves here too. Each but `TAMBLOR_CXX_STDLIB`
//! is also read as `<VAR>_<target>` (`CXX_x86_64-unknown-linux-gnu`, or with
//! underscores, `CXX_x86_64_unknown_linux_gnu`) and `HOST_<VAR>`, and the
//! most specific one set wins; the flags of all four forms are combined, the
//! most specific last. `CXX` and `AR` are split at whitespace unless the
//! whole value is the path of a file; a `RUSTC_WRAPPER` of sccache wraps the
//! compiler too; `CC_SHELL_ESCAPED_FLAGS=1` splits the flags as a shell
//! would.
//!
//! As with `cc`, what the C++ compiler warns of (under `CXXFLAGS=-Wshadow`,
//! say) comes through as the build script's warnings, which cargo shows for
//! a `path` dependency and hides for one from a registry. A failed compile
//! fails the build with the compiler's errors in one message, given once
//! when every unit of the library fails alike (a flag the compiler refuses).
//!
//! A proc macro is built for the machine that runs the compiler, with cargo's
//! `build-override` profile, whose default optimisation level is 0 even in
//! release builds. To optimise the C++ library, raise it in the module's
//! `Cargo.toml`, or pass `CXXFLAGS=-O2`:
//!
//! ```toml
//! [profile.release.build-override]
//! opt-level = 2
//! ```
//!
//! Building a module for `wasm32-unknown-unknown` needs nothing more: the
//! macro runs on the build machine, and the module's own code has no C++ in it.
//!
// `docs` is a link to the repository's `docs`, packaged with the crate.
#![doc = include_str!("../docs/diagnostics.md")]

// The macro's work is done by the C++ library that build.rs compiles and
// links into this crate; the tokens are moved across by
// tamblor_sdk_macro_glue, which cargo compiles while build.rs runs.

extern crate proc_macro;

use proc_macro::TokenStream;
use tamblor_sdk_macro_glue::Library;

#[cfg(test)]
mod boundary_tests;

/// Makes the function it is placed on the module's invocation handler.
///
/// The function is kept as written, and after it the macro generates the
/// module's exported entry point,
/// `#[no_mangle] pub unsafe fn invoke(ptr: *mut u8, len: usize) -> std::ptr::NonNull<u8>`,
/// which reads the request at `ptr` (`len` bytes) through the module's
/// `memory` module, converts it to the handler's parameter type, calls the
/// handler, and writes the result back through `memory`, returning the pointer
/// that `memory` gives for it.
///
/// Forms:
///
/// - `#[invocation_handler]`, or `#[invocation_handler()]`;
/// - `#[invocation_handler(init_fn = name)]`: `invoke` calls `name()` once,
///   on its first call, before handling the request
///   ([details](crate#init_fn-initialisation-on-the-first-call)).
///
/// The handler takes one `String` or `Vec<u8>` parameter, or none, and returns
/// `String` or `Vec<u8>` ([handler shapes](crate#handler-shapes)). A `memory`
/// module must be in scope where the handler is declared
/// ([what it must provide](crate#the-memory-module)). A handler that breaks a
/// rule, or malformed arguments, gives one compile error instead of any output
/// ([the catalogue](crate#diagnostics)). The exact output is shown under
/// [the generated code](crate#the-generated-code).
///
/// # Example
///
/// ```
/// # mod memory {
/// #     pub fn read_request_from_mem(_ptr: *mut u8, _len: usize) -> Vec<u8> { Vec::new() }
/// #     pub fn write_response_to_mem(_bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> { Err(()) }
/// # }
/// use tamblor_sdk_macro::invocation_handler;
///
/// fn setup() {
///     // runs once, on the first call of `invoke`
/// }
///
/// #[invocation_handler(init_fn = setup)]
/// fn reverse(text: String) -> String {
///     text.chars().rev().collect()
/// }
/// # fn main() {}
/// ```
#[proc_macro_attribute]
pub fn invocation_handler(attr: TokenStream, item: TokenStream) -> TokenStream {
    tamblor_sdk_macro_glue::invocation_handler(LIBRARY, attr, item)
}

extern "C" {
    fn tamblor_ffi_expand(
        host: *const tamblor_sdk_macro_glue::Host,
        request: *const u8,
        request_len: usize,
        response: *mut *mut u8,
        response_len: *mut usize,
    ) -> u32;
    fn tamblor_ffi_free(response: *mut u8, response_len: usize);
}

/// The library that build.rs linked.
const LIBRARY: Library = Library {
    expand: tamblor_ffi_expand,
    free: tamblor_ffi_free,
};

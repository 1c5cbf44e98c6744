//! `#[invocation_handler]` for the benchmark's `fn(String) -> String`
//! handlers: the item as it came, then the wrapper, lexed from text.

extern crate proc_macro;

use proc_macro::{TokenStream, TokenTree};

#[proc_macro_attribute]
pub fn invocation_handler(_attr: TokenStream, item: TokenStream) -> TokenStream {
    let trees: Vec<TokenTree> = item.into_iter().collect();
    let mut name = String::new();
    let mut after_fn = false;
    for tree in &trees {
        if let TokenTree::Ident(ident) = tree {
            let text = ident.to_string();
            if after_fn {
                name = text;
                break;
            }
            after_fn = text == "fn";
        }
    }
    let wrapper = format!(
        "#[doc = \"The module's entry point: calls the handler on the `len` bytes at `ptr`; returns where its answer was written.\"] \
         #[no_mangle] pub unsafe fn invoke(ptr: *mut u8, len: usize) -> std::ptr::NonNull<u8> {{ \
         let arg = memory::read_request_from_mem(ptr, len); \
         let arg = String::from_utf8(arg).unwrap(); \
         let result = {}(arg); \
         memory::write_response_to_mem(result.as_bytes()).expect(\"Putting result string to memory has failed\") }}",
        name
    );
    let mut out: TokenStream = trees.into_iter().collect();
    out.extend(wrapper.parse::<TokenStream>().expect("the wrapper lexes"));
    out
}

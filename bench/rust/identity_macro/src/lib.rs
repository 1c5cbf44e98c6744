//! `#[invocation_handler]` that returns the annotated item unchanged.

extern crate proc_macro;

use proc_macro::TokenStream;

#[proc_macro_attribute]
pub fn invocation_handler(_attr: TokenStream, item: TokenStream) -> TokenStream {
    item
}

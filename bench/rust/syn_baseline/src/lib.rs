//! `#[invocation_handler]` that parses the item as a `syn::ItemFn` and prints
//! it back with `quote`.

extern crate proc_macro;

use proc_macro::TokenStream;
use quote::quote;

#[proc_macro_attribute]
pub fn invocation_handler(_attr: TokenStream, item: TokenStream) -> TokenStream {
    let function = syn::parse_macro_input!(item as syn::ItemFn);
    quote!(#function).into()
}

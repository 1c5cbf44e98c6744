// What the compiler hands `#[invocation_handler]`, for tamblor-expand's
// --streams to match (tests/scripts/expand_streams.sh). The probe returns
// every item unchanged; the expander calls the real macro, so a handler whose
// output is expanded further (two attributes, a handler inside) must be one
// that the macro accepts.
#![allow(dead_code, unused_attributes, unused_imports)]
use stream_probe::invocation_handler;

/// Doc before.
#[inline]
#[cfg_attr(all(), allow(unused))]
#[cfg(all())]
#[invocation_handler]
/** Doc after, "quoted" and \ escaped. */
#[must_use]
#[cfg_attr(any(), deprecated)]
#[cfg_attr(all(), cfg_attr(not(any()), allow(unused_mut)), must_use)]
#[cfg(not(any()))]
pub fn attrs_around(x: u8) -> u8 {
    x
}

#[invocation_handler]
#[cfg(any())]
fn removed_by_cfg_after() {}

#[cfg(any())]
#[invocation_handler]
fn removed_by_cfg_before() {}

#[cfg(any())]
mod removed_module {
    #[invocation_handler]
    fn inside() {}
}

#[invocation_handler()]
fn empty_parens() {}

#[invocation_handler[init_fn = a]]
fn brackets() {}

#[invocation_handler{ init_fn = b }]
fn braces() {}

#[stream_probe::invocation_handler(init_fn = init)]
pub(crate) unsafe extern "C" fn full_path<'a, T: Into<String>>(r#in: &'a T) -> impl Fn() -> u8 + 'a
where
    T: Clone,
{
    let _ = (r#in, 'c', b'b', "s", r"r", br#"b"#, 1.5e3, 0x_ff_u8, 1..=2, -1i8);
    || 0
}

#[cfg_attr(all(), invocation_handler)]
fn via_cfg_attr() {}

#[cfg_attr(all(), invocation_handler(init_fn = x), inline)]
fn via_cfg_attr_with_args() {}

// The second attribute is expanded on the first one's output, which holds the
// handler unchanged (so the handler here is one the macro accepts).
#[invocation_handler]
#[invocation_handler(init_fn = second)]
fn twice() -> String {
    String::new()
}

pub mod m {
    use super::*;

    #[invocation_handler(  init_fn  =  spaced  )]
    pub fn in_module() -> String {
        String::new()
    }

    pub mod deeper {
        #[stream_probe::invocation_handler]
        fn in_nested_module() {}
    }
}

pub struct S;
impl S {
    #[invocation_handler]
    fn associated(&self) {}
}

pub trait T {
    #[invocation_handler]
    fn provided() {}
}

fn outer() {
    #[invocation_handler]
    fn in_a_body() {}
    let _ = {
        #[invocation_handler]
        fn in_a_block() {}
    };
}

#[invocation_handler]
fn handler_with_handler_inside() -> Vec<u8> {
    #[invocation_handler]
    fn inside_the_handler() {}
    Vec::new()
}

macro_rules! not_yet_items {
    () => {
        #[invocation_handler]
        fn made_by_a_macro() {}
    };
}

#[invocation_handler]
const NOT_A_FUNCTION: u8 = { 1 };

#[invocation_handler]
struct NotAFunction {
    field: u8,
}

#[invocation_handler]
use std::fmt::{Debug, Display};

#[invocation_handler]
#[rustfmt::skip]
fn
    spread  (  )
    {
    }

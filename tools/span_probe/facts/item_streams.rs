// What an attribute macro receives; the dump goes to stderr.
#![allow(dead_code, unused_attributes)]
use span_probe::probe;

/// Doc before.
#[inline]
#[cfg_attr(all(), allow(unused))]
#[probe]
/// Doc after.
#[must_use]
#[cfg_attr(any(), deprecated)]
pub fn attrs_around(x: u8) -> u8 {
    x
}

#[probe()]
fn empty_parens() {}

macro_rules! via_fragments {
    ($t:ty, $id:ident) => {
        #[probe]
        fn $id(a: $t) -> $t {
            a
        }
    };
}
via_fragments!(Vec<u8>, from_fragments);

// An error at the call-site span is reported at the attribute's `#`.
// expect-error: 5:5: at call site
pub struct S;
impl S {
    #[span_probe::call_site_error]
    pub fn f() {}
}

#[invocation_handler]
fn g() -> String {
    #[invocation_handler]
    fn i(x: &'static str) -> String { x.into() }
    String::new()
}

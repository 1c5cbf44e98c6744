#[invocation_handler]
fn g() -> String {
    #[invocation_handler]
  String { x.*/to() }
    String::new()
}

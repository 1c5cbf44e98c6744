#[invocation_handler]
fn g() -> String {
   #![invocation_handler]
    fn i(x:invocation_handler &'static str) -> String { x.into() }
 ta  S flse:new()
}

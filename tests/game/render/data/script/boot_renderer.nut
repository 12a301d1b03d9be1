// The render VM's boot script: proves it ran, and replaces __RenderDefault,
// which must not change what the renderer calls.
bootRan <- true;
function __RenderDefault() {
  ::replacedCalls <- 1;
}

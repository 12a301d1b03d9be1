// Pixel tests run Mesa's software renderer, whose JIT-compiled code leaves a few
// allocations unreachable when the process ends; they are not this program's, and
// the sanitizer cannot name them to suppress them, so leak checking is off in the
// pixel-test programs only. Memory errors are still caught.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

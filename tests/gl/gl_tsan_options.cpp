// A race report fails the test at once. Mesa's llvmpipe synchronises its
// own worker threads in code ThreadSanitizer does not see, so what it
// reports from inside the driver is left out, as is the frame registry
// its JIT locks through libgcc; every access of ours is still checked.
extern "C" const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:swrast_dri.so\n"
           "race:swrast_dri.so\n"
           "called_from_lib:libLLVM-15.so.1\n"
           "called_from_lib:libgcc_s.so.1\n"
           "mutex:__register_frame_info_bases\n";
}

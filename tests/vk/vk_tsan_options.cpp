// A race report fails the test at once. Mesa's lavapipe, its LLVM JIT, the
// validation layer and the X client libraries synchronise their own threads
// in code ThreadSanitizer does not see, so what it reports from inside them
// is left out; every access of ours is still checked.
extern "C" const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }
extern "C" const char* __tsan_default_suppressions()
{
    // The driver and the layer are unloaded with the instance, which a
    // called_from_lib entry does not allow: they are matched by frame.
    return "race:libvulkan_lvp.so\n"
           "deadlock:libvulkan_lvp.so\n"
           "mutex:libvulkan_lvp.so\n"
           "race:libVkLayer_khronos_validation.so\n"
           "mutex:libVkLayer_khronos_validation.so\n"
           "deadlock:libVkLayer_khronos_validation.so\n"
           "called_from_lib:libxcb.so.1\n"
           "deadlock:libxcb.so.1\n"
           "called_from_lib:libX11.so.6\n"
           "called_from_lib:libXext.so.6\n"
           "called_from_lib:libXfixes.so.3\n"
           "called_from_lib:libXrandr.so.2\n"
           "called_from_lib:libXi.so.6\n"
           "called_from_lib:libXcursor.so.1\n"
           "called_from_lib:libXrender.so.1\n"
           "called_from_lib:libXss.so.1\n"
           "race:libLLVM-15.so.1\n"
           "mutex:libLLVM-15.so.1\n"
           "called_from_lib:libgcc_s.so.1\n"
           "mutex:__register_frame_info_bases\n";
}

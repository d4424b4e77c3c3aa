// AddressSanitizer defaults of every fuzz target; ASAN_OPTIONS in the environment still overrides them.
//
// ASan records the stack of every allocation and free in a store that is never emptied. Its fast
// unwinder follows frame pointers, and Qt's libraries are built without them: an allocation made inside
// QString or QList gets a stack whose frames after the first are whatever the register held, a new one
// almost every time. workspace_fuzz stored 8.1 million such stacks (420 MB) in 60 s and grew past
// 1.5 GB in a 10-minute run, although neither the target nor the app keeps anything (LeakSanitizer
// finds nothing, and the same target without ASan stays at 40 MB). The accurate unwinder keeps the
// store at a few thousand stacks but runs seven times slower, so the allocation and free stacks are
// cut to the two frames that are still real. Reports keep the full stack of the faulting access; for
// the full allocation stack, rerun the artifact with ASAN_OPTIONS=fast_unwind_on_malloc=0.
extern "C" const char* __asan_default_options()
{
    return "malloc_context_size=2";
}

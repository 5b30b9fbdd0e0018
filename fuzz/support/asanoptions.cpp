// ASan's defaults for every harness; ASAN_OPTIONS still overrides them.
//
// The default 256 MB quarantine keeps each freed block out of use until 256 MB more have been
// freed, so for the first several thousand inputs every allocation lands on memory never
// touched before and costs a page fault: over a 20 s run that more than halved the runs of
// the harnesses that go through Qt's event loop. An input frees well under 1 MB, so 16 MB still
// catches a use after free within an input and across many inputs.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=16";
}

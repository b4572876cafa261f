// ThreadSanitizer settings of the test programs: a data race ends the
// program with a failure instead of a report that nobody reads, and the
// second stack of a lock-order report is kept.
extern "C" const char* __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1";
}

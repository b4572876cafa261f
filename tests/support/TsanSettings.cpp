// ThreadSanitizer settings of the test programs: a data race ends the
// program with a failure instead of a report that nobody reads, and the
// second stack of a lock-order report is kept.
extern "C" const char* __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1";
}

// Reports inside third-party libraries that are not built with the
// sanitizer: cpp-httplib's shared library copies and compares its request
// buffers in its own worker threads, whose locking TSan cannot see (the
// library's code is not instrumented; only its libc calls are), so every
// server test would report it. glibc's time zone state (tzset_internal,
// reached through localtime from Qt's and our time stamps) is guarded by a
// lock inside glibc that TSan does not see either. Never a pattern that
// matches our code.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n"
           "race:tzset_internal\n";
}

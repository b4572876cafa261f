// Leaks of system libraries seen in sanitizer runs, not of our code:
// fontconfig's caches (Qt's font database keeps them for the process), and
// the cookie-file list that libcurl keeps on a reused easy handle.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libcurl.so\n";
}

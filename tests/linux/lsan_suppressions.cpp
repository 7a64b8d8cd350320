// Leaks that are not ours, for every test of the real desktop in one binary (a process has
// one such list, so it lives in a file of its own).

// Fontconfig keeps its font lists for the life of the process; drawing a title fills them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

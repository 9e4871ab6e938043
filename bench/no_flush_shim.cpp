// Preloaded into a benchmark's program to time it without flushes to the device: every call that
// waits for the disk returns at once, successful. What a durable record costs is the program's
// time with its flushes against its time with this shim.
#include <sys/types.h>

extern "C" {
int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
int syncfs(int) { return 0; }
void sync() {}
int sync_file_range(int, off64_t, off64_t, unsigned int) { return 0; }
}

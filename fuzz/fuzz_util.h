// Shared pieces of the fuzz targets: a private scratch directory, the trace log inside it,
// input records, and the check that stops a run when an invariant breaks.
#ifndef FUZZ_FUZZ_UTIL_H
#define FUZZ_FUZZ_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The entry point every target defines; libFuzzer or the replay driver calls it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Prepares the process once: a scratch directory of its own under $TMPDIR (or /tmp), removed
// at exit (unless VZ_FUZZ_KEEP is set), with the trace log (`filename`) pointed into it. The
// trace messages are formatted as in the programs but neither made into lines nor written,
// unless VZ_FUZZ_TRACE is set.
// Called at the start of every input: it also sets the trace log's line counter back to 0.
void fuzz_setup();

// Path of a file in the scratch directory.
std::string fuzz_path(const std::string& name);

// Writes `size` bytes to `path`, replacing it; stops the run when that fails.
void fuzz_write_file(const std::string& path, const void* data, size_t size);

// Splits an input into records of [length high, length low, bytes...]; the length keeps its
// low 11 bits (at most 2047 bytes), and the last record takes what is left when the input is
// shorter than its length says. At most `maxRecords` records are taken.
std::vector<std::string> fuzz_records(const uint8_t* data, size_t size, size_t maxRecords);

// A read-only stdio stream on `size` bytes in memory (fmemopen), closed with the object;
// for code that reads an open file. Stops the run when it cannot be opened.
class FuzzMemFile {
public:
    FuzzMemFile(const void* data, size_t size);
    ~FuzzMemFile();
    FuzzMemFile(const FuzzMemFile&) = delete;
    FuzzMemFile& operator=(const FuzzMemFile&) = delete;
    FILE* get() const { return m_fp; }

private:
    FILE* m_fp;
};

// An invariant of the code under test: when it fails, print it and abort, so that both the
// fuzzer and the replay test report the input as a failure.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : fuzz_fail(#cond, __FILE__, __LINE__))
[[noreturn]] void fuzz_fail(const char* what, const char* file, int line);

#endif

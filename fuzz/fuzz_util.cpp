#include "fuzz_util.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tqLog.h"

// The trace log of the fuzz programs; set by fuzz_setup.
char filename[TRACE_PATH_MAX] = "";

namespace {

std::string g_dir;

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

// The trace messages of a run: formatted as in the programs, then dropped (see fuzz_setup).
void drop_trace_line(const char*, size_t) {}

void remove_scratch() {
    if (!g_dir.empty()) {
        nftw(g_dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

}  // namespace

void fuzz_fail(const char* what, const char* file, int line) {
    fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", what, file, line);
    abort();
}

void fuzz_setup() {
    // Each input starts with the trace log's line counter at 0, as a program does: the trace
    // log's branches (its rotation after 20,000 lines) then depend on the input alone, not on
    // how many lines the inputs run before it in the same process had traced.
    trace_log_reset_for_test();
    if (!g_dir.empty()) {
        return;
    }
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vz-fuzz-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    g_dir = buf.data();
    const char* keep = getenv("VZ_FUZZ_KEEP");  // keep the scratch directory, to look into it
    if (keep == nullptr || keep[0] == '\0') {
        atexit(remove_scratch);
    }
    const std::string trace = g_dir + "/trace.log";
    snprintf(filename, sizeof filename, "%s", trace.c_str());
    // Opening the file for every trace line would cost more than most inputs' own work, and
    // building the line around each message (a second formatting, with the time) about as much
    // as the message itself: the message is formatted, its arguments read, and no more.
    const char* trace_file = getenv("VZ_FUZZ_TRACE");
    if (trace_file == nullptr || trace_file[0] == '\0') {
        trace_log_message_sink_for_test(drop_trace_line);
    }
}

std::string fuzz_path(const std::string& name) {
    fuzz_setup();
    return g_dir + "/" + name;
}

void fuzz_write_file(const std::string& path, const void* data, size_t size) {
    FILE* fp = fopen(path.c_str(), "wb");
    FUZZ_CHECK(fp != nullptr);
    if (size > 0) {
        FUZZ_CHECK(fwrite(data, 1, size, fp) == size);
    }
    FUZZ_CHECK(fclose(fp) == 0);
}

std::vector<std::string> fuzz_records(const uint8_t* data, size_t size, size_t maxRecords) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos + 2 <= size && out.size() < maxRecords) {
        size_t len = (static_cast<size_t>(data[pos]) << 8 | data[pos + 1]) & 0x7FF;
        pos += 2;
        if (len > size - pos) {
            len = size - pos;
        }
        out.emplace_back(reinterpret_cast<const char*>(data + pos), len);
        pos += len;
    }
    return out;
}

FuzzMemFile::FuzzMemFile(const void* data, size_t size) {
    static char none[1];  // glibc takes a size of 0 but not without a buffer
    m_fp = fmemopen(size == 0 ? none : const_cast<void*>(data), size, "r");
    FUZZ_CHECK(m_fp != nullptr);
}

FuzzMemFile::~FuzzMemFile() {
    fclose(m_fp);
}

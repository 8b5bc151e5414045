// Replays corpus files through a fuzz target without libFuzzer: each argument is a file or a
// directory of files; every file is handed to LLVMFuzzerTestOneInput once. A crash or a failed
// check ends the program abnormally; finding no file at all is a failure too.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_util.h"

namespace {

void collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') {
            names.push_back(path + "/" + e->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        collect(n, files);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        collect(argv[i], files);
    }
    if (files.empty()) {
        fprintf(stderr, "no corpus files given\n");
        return 1;
    }
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fprintf(stderr, "replaying %s (%zu bytes)\n", f.c_str(), bytes.size());
        // A heap copy of exactly the file's size, as libFuzzer makes, so that reading past
        // the input is caught.
        uint8_t* input = new uint8_t[bytes.size()];
        std::copy(bytes.begin(), bytes.end(), input);
        LLVMFuzzerTestOneInput(input, bytes.size());
        delete[] input;
    }
    printf("replayed %zu files\n", files.size());
    return 0;
}

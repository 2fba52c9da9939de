// replay_main.cpp - runs a fuzz target as a plain program: every file
// named on the command line, and every file in every folder named, is
// handed to LLVMFuzzerTestOneInput once.  A property that fails aborts
// the run; finding no input at all is a failure too, so that a corpus
// that went missing cannot pass.
// 64-bit file offsets and inode numbers on 32-bit targets too: without
// them readdir and stat fail (EOVERFLOW) on file systems with large inode
// numbers, as under the emulator on a 64-bit host.
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

bool readFile(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    out->clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
    }
    bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

void collect(const std::string &path, std::vector<std::string> *files)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        files->push_back(path);
        return;
    }
    DIR *d = opendir(path.c_str());
    if (d == nullptr) {
        fprintf(stderr, "replay: cannot open %s\n", path.c_str());
        exit(2);
    }
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (e == nullptr) {
            if (errno != 0) {
                fprintf(stderr, "replay: cannot list %s\n", path.c_str());
                exit(2);
            }
            break;
        }
        std::string name = e->d_name;
        if (name != "." && name != "..") {
            collect(path + "/" + name, files);
        }
    }
    closedir(d);
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        collect(argv[i], &files);
    }
    if (files.empty()) {
        fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    std::vector<uint8_t> data;
    for (const std::string &f : files) {
        if (!readFile(f, &data)) {
            fprintf(stderr, "replay: cannot read %s\n", f.c_str());
            return 2;
        }
        // The input at the end of an allocation of exactly its size.
        uint8_t *copy = static_cast<uint8_t *>(malloc(data.empty() ? 1 : data.size()));
        if (copy == nullptr) {
            return 2;
        }
        if (!data.empty()) {
            memcpy(copy, data.data(), data.size());
        }
        LLVMFuzzerTestOneInput(copy, data.size());
        free(copy);
    }
    printf("replayed %zu inputs\n", files.size());
    return 0;
}

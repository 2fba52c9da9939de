// temp_dir.h - a folder of a test's own under /tmp, made fresh and removed
// with all it holds when the TempDir goes (no shell involved).
#ifndef QXTEST_TEMP_DIR_H
#define QXTEST_TEMP_DIR_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace qxtest {

class TempDir {
public:
    // /tmp/<prefix>-XXXXXX; path() is empty when it could not be made.
    explicit TempDir(const std::string &prefix = "qxtest")
    {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) {
            path_ = tmpl;
        }
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            nftw(path_.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // The path of name inside the folder.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    static int removeOne(const char *path, const struct stat *, int, struct FTW *)
    {
        remove(path);
        return 0;  // on with the rest whatever one removal said
    }

    std::string path_;
};

}  // namespace qxtest

#endif  // QXTEST_TEMP_DIR_H

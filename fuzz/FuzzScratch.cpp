/*
 * Creates one scratch folder on the first request, returns the same path to later ones, then
 * empties and deletes it at normal exit.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzInput.h"

namespace {

std::string& Folder() {
    static std::string folder;
    return folder;
}

void RemoveFolder() {
    const std::string& folder = Folder();
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name != "." && name != "..") {
                std::string path = folder;
                path += '/';
                path += name;
                // Removes plain files only; a subfolder would stay and make the rmdir below fail.
                unlink(path.c_str());
            }
        }
        closedir(dir);
    }
    rmdir(folder.c_str());
}

}  // namespace

std::string FuzzScratchFolder() {
    std::string& folder = Folder();
    if (folder.empty()) {
        struct stat st {};
        std::string pattern =
            stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
                ? "/dev/shm/kavlin-fuzz-XXXXXX"
                : "/tmp/kavlin-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            FuzzFail(__FILE__, __LINE__, "cannot make a scratch folder");
        }
        folder = pattern;
        // Registered after the static string was built, so it runs before that string is
        // destroyed.
        std::atexit(RemoveFolder);
    }
    return folder;
}

// Prints the settings file the running program would use. With
// --delete-self it first removes its own program file, as a rebuild or an
// upgrade does while the program runs.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "settings/ProgramPath.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--delete-self") == 0 && unlink(argv[0]) != 0) return 2;
    std::printf("%s\n", SettingsFilePath().c_str());
    return 0;
}

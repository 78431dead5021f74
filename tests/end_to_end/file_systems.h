// The fixture's file systems: the tests' FUSE file system and a loop
// device (file_systems.cpp).
#pragma once

#include <string>

// The tests' FUSE file system (waiting_fs.cpp) at a folder of the test's
// own; where it cannot be mounted, path is empty and whyNot says why.
struct Mount {
    std::string path;
    std::string whyNot;
};

// The number that one of its count files (closes, holding) reads as.
int CountIn(const Mount& mounted, const std::string& file);

// A loop device over one sector, opened for reading; where none can be
// attached, descriptor is closed and whyNot says why.
struct Loop {
    int descriptor;
    std::string whyNot;
};

// UUCP lock files (/var/lock/LCK..ttyUSB0), the convention serial programs
// (minicom, picocom, lockdev users) share to keep out of each other's ports.
// A lock file holds the pid of its owner in ASCII ("%10d\n"); one whose
// process no longer runs is stale and ignored. Plain functions, any thread.
#pragma once

#include <string>

// The lock file of a device path: "<dir>/LCK..<name>", the name being the
// path below /dev/ with '/' as '_' (ttyUSB0, pts_3), or the last part of a
// path elsewhere. A symbolic link (/dev/serial/by-id/..., a link of one's
// own) counts as the device it leads to, so every name of one device has
// one lock, as other serial programs expect.
std::string UucpLockPath(const std::string& devicePath);

// The folder of the lock files (default /var/lock; tests use their own).
void SetUucpLockDirectory(const std::string& dir);
std::string UucpLockDirectory();

// The pid written in the lock file if that process runs and is not this one;
// 0 otherwise (no file, unreadable, stale, our own).
int UucpLockHolder(const std::string& lockPath);

// Writes our own lock file (replacing a stale one); false when it cannot
// (folder not writable, a live lock appeared meanwhile).
bool WriteUucpLock(const std::string& lockPath);

// Removes the lock file if it still holds our pid.
void RemoveUucpLock(const std::string& lockPath);

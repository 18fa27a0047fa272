// Hints for the user when a port cannot be opened: what to do about a
// permission problem, who holds a busy port, which ports exist instead of a
// missing one. Each returns one or two sentences (empty when nothing useful
// is known). They read /proc, /etc/group and /sys; any thread.
#pragma once

#include <string>
#include <vector>

// Who may open the device and how to become one of them, e.g. "The device
// belongs to group \"dialout\", which you are not in. Add yourself with
// `sudo usermod -aG dialout $USER`, then log out and in again."
std::string PermissionHint(const std::string& devicePath);

// Which process holds the device: the holder of its flock or of the UUCP
// lock file lockPid (when not 0), else any process with it open.
std::string BusyHint(const std::string& devicePath, int lockPid);

// That the device is not there, and the ports present now.
std::string MissingHint();

// Processes (pids) that have devicePath open, found under /proc/*/fd.
std::vector<int> ProcessesHolding(const std::string& devicePath);
// The name of a process (/proc/<pid>/comm), or empty.
std::string ProcessName(int pid);

// Opening a file to write (a capture, a log) without following a link that
// another user planted.
//
// The danger: in a folder every user may write to and that has the sticky bit
// (/tmp, /var/tmp), another user can create a symbolic link under the name
// this program is about to write, pointing at a file of ours (or, run as root,
// at any file). Following it would empty or fill the victim. So a final link
// in such a folder is followed only when it belongs to us or to the folder's
// owner, the rule of the kernel's fs.protected_symlinks, applied here even
// where that setting is off. Links anywhere else (our own folders), links in
// the path before the last name, and plain files are opened as always.
//
// Race-free: the folder is opened first and the name is opened relative to
// it with O_NOFOLLOW; only a link found there is looked at (lstat), and a
// link that may be followed cannot be swapped in a sticky folder by anyone
// but its owner.
//
// Cases:
//   path                                   result
//   missing, or a plain file               opened (created with mode & umask)
//   a link we own, anywhere                followed
//   a link of the folder's owner            followed
//   another user's link, sticky and
//     world-writable folder                refused: Error EACCES, Reason below
//   another user's link, other folder       followed (only the folder's users
//                                            could have put it there)
//   any other failure                       Error errno, Reason strerror
#pragma once

#include <sys/types.h>

#include <string>

struct TWriteOpen {
    int Fd = -1;         // the open descriptor (the caller closes it); -1 on failure
    int Error = 0;       // errno of the failure
    std::string Reason;  // why, for messages: strerror(Error), or the refusal:
                         // "it is a link owned by another user in a shared folder"
};

// flags: O_WRONLY or O_RDWR with O_CREAT, O_TRUNC, O_APPEND, O_CLOEXEC as the
// caller wants (O_NOFOLLOW is added where the rule above needs it).
TWriteOpen OpenFileForWriting(const std::string& path, int flags, mode_t mode = 0666);

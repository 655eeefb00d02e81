// The paths svcmgr trusts, its socket's and its policy's: only root and svcmgr's user (the
// user it runs as, after --user) may change what they name. Someone else who could rename a
// folder on the way, repoint a link or rewrite the file could serve the socket's path or
// write the policy.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace pontrel {

// Whether a folder that others may write is trusted when it is the last one, the folder the
// file is in: sticky (as /tmp) it keeps others from replacing what is in it.
enum class LastFolder { STICKY_WILL_DO, NOT_WRITABLE_BY_OTHERS };

// True when, from / down to the folder of the path (the working folder's for a relative
// one), every folder and every symbolic link followed belongs to root or the user, and no
// folder may be written by others unless it is sticky. Otherwise false, with *problem
// naming the first one that fails and why.
[[nodiscard]] bool checkFoldersOf(const std::string& path, uid_t user, LastFolder last,
                                  std::string* problem);

// The text of a file only root or the user may change: its folders as checkFoldersOf with
// NOT_WRITABLE_BY_OTHERS, and the file itself, opened without following a link or waiting
// (on a FIFO, say), a regular file of root or the user that nobody else may write. Nothing,
// with *error set to "PATH: what is wrong", when it is not.
std::optional<std::string> readTrustedFile(const std::string& path, uid_t user, std::string* error);

}  // namespace pontrel

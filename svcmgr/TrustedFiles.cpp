/*
 * Checks that only root or a given user can change what a path names, and reads a file under that
 * check. checkFoldersOf walks the path from / down the way the kernel would, lstat-ing each step,
 * putting each symbolic link's target in place of the link among the names still to walk, and
 * checking every folder it passes and every link it follows. The path it stands on therefore never
 * holds a link, so .. can be taken from its text. readTrustedFile runs that walk, then checks the
 * opened file itself through its descriptor, so the checks apply to the file actually read.
 */
#include "TrustedFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "UniqueFd.h"

namespace pontrel {

namespace {

// As many links as the kernel itself follows in one path.
constexpr int MAX_LINKS = 40;

bool trustedOwner(uid_t owner, uid_t user) {
    return owner == 0 || owner == user;
}

std::string ownerProblem(const std::string& what, uid_t owner) {
    return what + " belongs to uid " + std::to_string(owner) + ", neither root nor svcmgr's user";
}

bool othersMayWrite(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The names between the slashes, in order, without the empty ones.
std::deque<std::string> namesOf(const std::string& path) {
    std::deque<std::string> names;
    // start <= size lets a path that does not end in '/' yield its last name; doubled or trailing
    // slashes give empty spans, which are skipped: "//a/b/" gives a and b.
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

bool checkFolder(const std::string& folder, const struct stat& info, uid_t user,
                 std::string* problem) {
    // The order decides which problem is reported: not a folder first, then a foreign owner, then
    // group or other write without the sticky bit.
    if (!S_ISDIR(info.st_mode)) {
        *problem = folder + " is not a folder";
    } else if (!trustedOwner(info.st_uid, user)) {
        *problem = ownerProblem(folder, info.st_uid);
    } else if (othersMayWrite(info) && !(info.st_mode & S_ISVTX)) {
        *problem = folder + " may be written by other users and is not sticky";
    } else {
        return true;
    }
    return false;
}

}  // namespace

bool checkFoldersOf(const std::string& path, uid_t user, LastFolder last, std::string* problem) {
    std::string absolute = path;
    // A relative path is made absolute from getcwd, but only when "." and the name getcwd gave are
    // the same inode on the same device; otherwise that name might not lead to where the process
    // actually is.
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        struct stat here;
        struct stat named;
        if (!::getcwd(cwd, sizeof(cwd)) || ::stat(".", &here) != 0 || ::stat(cwd, &named) != 0 ||
            here.st_dev != named.st_dev || here.st_ino != named.st_ino) {
            *problem = "the working folder cannot be named";
            return false;
        }
        absolute = std::string(cwd) + "/" + path;
    }
    std::deque<std::string> pending = namesOf(absolute);
    // The last name is the file's own; what is there is the caller's business.
    if (!pending.empty()) pending.pop_back();
    // Where the walk is, and what it is; every folder it enters is checked on the way down.
    std::string folder;
    struct stat folderInfo;
    auto enter = [&](const std::string& next) {
        if (::lstat(next.c_str(), &folderInfo) != 0) {
            *problem = next + ": " + std::strerror(errno);
            return false;
        }
        folder = next;
        return true;
    };
    // / itself is checked like any folder; when an absolute link target sends the walk back to /,
    // it is only lstat-ed again.
    if (!enter("/") || !checkFolder(folder, folderInfo, user, problem)) return false;
    int links = 0;
    while (!pending.empty()) {
        std::string name = pending.front();
        pending.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            // folder never holds a link, so its parent is its text up to the last slash: /usr/lib
            // becomes /usr, /usr becomes /, and / stays /. That parent was checked on the way
            // down.
            size_t slash = folder.rfind('/');
            if (!enter(slash == 0 ? "/" : folder.substr(0, slash))) return false;
            continue;
        }
        std::string next = folder == "/" ? "/" + name : folder + "/" + name;
        struct stat info;
        if (::lstat(next.c_str(), &info) != 0) {
            *problem = next + ": " + std::strerror(errno);
            return false;
        }
        // With the file's own name dropped, anything here that is not a link must be a folder, and
        // it becomes the place the walk stands.
        if (!S_ISLNK(info.st_mode)) {
            if (!checkFolder(next, info, user, problem)) return false;
            folder = next;
            folderInfo = info;
            continue;
        }
        // A link cannot be changed, only replaced: by whoever may write its folder (checked)
        // and, in a sticky folder, by its owner.
        if (!trustedOwner(info.st_uid, user)) {
            *problem = ownerProblem(next + ", a symbolic link,", info.st_uid);
            return false;
        }
        char target[PATH_MAX];
        ssize_t length = ::readlink(next.c_str(), target, sizeof(target));
        // readlink does not terminate its text, and a result that fills the whole buffer may be
        // cut short, so it counts as too long; an empty target counts as missing, and more than
        // MAX_LINKS links in one walk as a loop.
        int failure = length < 0                                       ? errno
                      : length == 0                                    ? ENOENT
                      : length >= static_cast<ssize_t>(sizeof(target)) ? ENAMETOOLONG
                      : ++links > MAX_LINKS                            ? ELOOP
                                                                       : 0;
        if (failure != 0) {
            *problem = next + ": " + std::strerror(failure);
            return false;
        }
        std::string to(target, static_cast<size_t>(length));
        std::deque<std::string> names = namesOf(to);
        // The target's names go in front of what remains: /a/l/b with l pointing to x/y walks x,
        // y, then b. A relative target starts from the link's own folder, which stays current.
        pending.insert(pending.begin(), names.begin(), names.end());
        // to is not empty here, since a zero length failed above.
        if (to[0] == '/' && !enter("/")) return false;
    }
    // Only now is the file's own folder judged more strictly: with NOT_WRITABLE_BY_OTHERS, a
    // sticky folder that others may write is refused too.
    if (last == LastFolder::NOT_WRITABLE_BY_OTHERS && othersMayWrite(folderInfo)) {
        *problem = folder + " may be written by other users";
        return false;
    }
    return true;
}

std::optional<std::string> readTrustedFile(const std::string& path, uid_t user,
                                           std::string* error) {
    std::string problem;
    if (!checkFoldersOf(path, user, LastFolder::NOT_WRITABLE_BY_OTHERS, &problem)) {
        *error = problem;
        return std::nullopt;
    }
    // O_NOFOLLOW makes a link as the last name fail with ELOOP, and O_NONBLOCK keeps open from
    // waiting on a FIFO; the checks below use fstat on this descriptor, not the path.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat info;
    if (!fd) {
        *error = errno == ELOOP ? path + " is a symbolic link" : path + ": " + std::strerror(errno);
    } else if (::fstat(fd.get(), &info) != 0) {
        *error = path + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        *error = path + " is not a regular file";
    } else if (!trustedOwner(info.st_uid, user)) {
        *error = ownerProblem(path, info.st_uid);
    } else if (othersMayWrite(info)) {
        *error = path + " may be written by other users";
    } else {
        std::string text;
        char buffer[8192];
        // Reads to end of file, retrying reads interrupted by a signal; an empty file gives an
        // empty string rather than nothing.
        for (;;) {
            ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
            if (n > 0) {
                text.append(buffer, static_cast<size_t>(n));
            } else if (n == 0) {
                return text;
            } else if (errno != EINTR) {
                *error = path + ": " + std::strerror(errno);
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

}  // namespace pontrel

/*
 * Wraps the reentrant passwd and group lookups. SystemAccounts resolves names to ids. The free
 * functions map a uid to its name, find a user, switch the process to a user and list a uid's
 * groups. Each lookup uses its own heap buffer for the entry's strings, and a lookup that fails or
 * finds nothing yields nullopt, an empty string or an empty list.
 */
#include "Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pontrel {

namespace {

class SystemAccounts final : public Accounts {
public:
    std::optional<uid_t> userId(const std::string& name) const override {
        passwd entry;
        passwd* found = nullptr;
        // The entry's strings live in this buffer; an entry that does not fit makes the call fail,
        // which is reported as not found.
        std::vector<char> buffer(16384);
        if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
            return std::nullopt;
        }
        return found->pw_uid;
    }
    std::optional<gid_t> groupId(const std::string& name) const override {
        group entry;
        group* found = nullptr;
        // Group entries also carry their member list, so this buffer is larger.
        std::vector<char> buffer(65536);
        if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
            return std::nullopt;
        }
        return found->gr_gid;
    }
};

}  // namespace

const Accounts& systemAccounts() {
    // Built once, on first use, and shared by every caller.
    static const SystemAccounts accounts;
    return accounts;
}

std::string userNameOf(uid_t uid) {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
    // pw_name points into the buffer, so it is copied into the returned string before the buffer
    // goes.
    return found->pw_name;
}

std::optional<UserAccount> findUser(const std::string& name, std::string* error) {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        *error = "unknown user '" + name + "'";
        return std::nullopt;
    }
    return UserAccount{name, found->pw_uid, found->pw_gid};
}

bool becomeUser(const UserAccount& user, std::string* error) {
    // The groups first, while it still may; then the uid, after which it may no more.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
        *error = "cannot become " + user.name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<gid_t> accountGroups(uid_t uid) {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    std::vector<gid_t> groups(64);
    for (;;) {
        int count = static_cast<int>(groups.size());
        // On a list too small, getgrouplist returns -1 and sets count to the number needed. For a
        // user in 70 groups, the first call fails with count 70, the list grows to 70, and the
        // second call fills it.
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
            // Shrinks the list to what was found, e.g. 3 of the 64 slots.
            groups.resize(static_cast<size_t>(count));
            return groups;
        }
        // Too small: count says how many there are.
        if (static_cast<size_t>(count) <= groups.size()) return {found->pw_gid};
        groups.resize(static_cast<size_t>(count));
    }
}

}  // namespace pontrel

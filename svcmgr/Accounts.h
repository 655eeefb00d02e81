// Users and groups by name, and the groups of a user, for the name policy.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace pontrel {

class Accounts {
public:
    virtual std::optional<uid_t> userId(const std::string& name) const = 0;
    virtual std::optional<gid_t> groupId(const std::string& name) const = 0;

protected:
    ~Accounts() = default;
};

// The system's user and group databases.
const Accounts& systemAccounts();

// The groups the account database gives the user: its primary group and every group that
// lists it; none for a uid the database does not know. Never what a process of the user has
// made of its own ids, which a setgid program could lend it.
std::vector<gid_t> accountGroups(uid_t uid);

// A user of the account database, as svcmgr becomes it.
struct UserAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The name of the uid's account; empty when the database does not know it.
std::string userNameOf(uid_t uid);

// The user by name; nothing, with *error set, when the database does not know it.
std::optional<UserAccount> findUser(const std::string& name, std::string* error);

// Becomes the user for good: its uid, its primary group and no others. False, with *error
// set, when the change is refused.
bool becomeUser(const UserAccount& user, std::string* error);

}  // namespace pontrel

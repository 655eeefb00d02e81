// Users and groups by name, and the groups of a calling process, for the name policy.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

class Accounts {
public:
    virtual std::optional<uid_t> userId(const std::string& name) const = 0;
    virtual std::optional<gid_t> groupId(const std::string& name) const = 0;

protected:
    ~Accounts() = default;
};

// The system's user and group databases.
const Accounts& systemAccounts();

// The real and effective gid and the supplementary groups in the text of /proc/PID/status;
// none when its real uid is not the one given, for then the process is not the caller (its
// pid was taken again).
std::vector<gid_t> groupsInProcessStatus(const std::string& status, uid_t uid);
// The same, read from /proc for the process.
std::vector<gid_t> processGroups(pid_t pid, uid_t uid);

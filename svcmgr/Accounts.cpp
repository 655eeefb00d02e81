#include "Accounts.h"

#include <grp.h>
#include <pwd.h>

#include <fstream>
#include <sstream>

namespace {

class SystemAccounts final : public Accounts {
public:
    std::optional<uid_t> userId(const std::string& name) const override {
        passwd entry;
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
            return std::nullopt;
        }
        return found->pw_uid;
    }
    std::optional<gid_t> groupId(const std::string& name) const override {
        group entry;
        group* found = nullptr;
        std::vector<char> buffer(65536);
        if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
            return std::nullopt;
        }
        return found->gr_gid;
    }
};

// The numbers after the field's name, e.g. "Gid:\t100\t100\t100\t100".
std::vector<unsigned long> numbersOf(const std::string& line) {
    std::istringstream in(line.substr(line.find(':') + 1));
    std::vector<unsigned long> numbers;
    for (unsigned long n; in >> n;) numbers.push_back(n);
    return numbers;
}

}  // namespace

const Accounts& systemAccounts() {
    static const SystemAccounts accounts;
    return accounts;
}

std::vector<gid_t> groupsInProcessStatus(const std::string& status, uid_t uid) {
    std::vector<gid_t> groups;
    bool sameUser = false;
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);) {
        std::vector<unsigned long> numbers = numbersOf(line);
        if (line.rfind("Uid:", 0) == 0) {
            sameUser = !numbers.empty() && numbers[0] == uid;
        } else if (line.rfind("Gid:", 0) == 0) {
            // The real and the effective one: either is the process's own group.
            for (size_t i = 0; i < numbers.size() && i < 2; i++) groups.push_back(numbers[i]);
        } else if (line.rfind("Groups:", 0) == 0) {
            groups.insert(groups.end(), numbers.begin(), numbers.end());
        }
    }
    if (!sameUser) groups.clear();
    return groups;
}

std::vector<gid_t> processGroups(pid_t pid, uid_t uid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::stringstream text;
    text << in.rdbuf();
    return groupsInProcessStatus(text.str(), uid);
}

#include "SystemNaming.h"

#include <pwd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace pontrel {

namespace {

std::optional<std::string> accountName(uid_t uid) {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return std::string(found->pw_name);
}

std::optional<std::string> commandName(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm", std::ios::binary);
    if (!comm) return std::nullopt;
    std::string name((std::istreambuf_iterator<char>(comm)), std::istreambuf_iterator<char>());
    // The kernel ends it with a line's end; what comes before is the process's own choice,
    // line ends included.
    if (comm.bad() || name.empty() || name.back() != '\n') return std::nullopt;
    name.pop_back();
    return name;
}

// The answer of `look` for each key, asked once.
template <typename Key>
std::function<std::optional<std::string>(Key)> remembered(std::optional<std::string> (*look)(Key)) {
    auto known = std::make_shared<std::map<Key, std::optional<std::string>>>();
    return [known, look](Key key) {
        auto it = known->find(key);
        if (it == known->end()) it = known->emplace(key, look(key)).first;
        return it->second;
    };
}

}  // namespace

Naming systemNaming() {
    return Naming{remembered<uid_t>(accountName), remembered<pid_t>(commandName)};
}

}  // namespace pontrel

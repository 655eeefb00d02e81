// Who may register which names, as read from a policy file. One rule a line:
//   own PATTERN WHO...   names matching PATTERN (a name, or a prefix ending in '*') may be
//                        registered only by the listed users
//   default WHO...       the same for every name that no rule matches
// WHO is a user name, a uid, @group or @gid, or * for anyone. '#' begins a comment.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Accounts.h"
#include "String16.h"

namespace pontrel {

class Policy {
public:
    struct Who {
        bool anyone = false;
        std::vector<uid_t> users;
        std::vector<gid_t> groups;
    };

    // Nothing is half-taken: on the first bad line the result is empty and *error says
    // "LINE: what is wrong".
    static std::optional<Policy> parse(const std::string& text, const Accounts& accounts,
                                       std::string* error);
    // The same for a file that only root or the user may change (readTrustedFile); *error
    // then begins with its path: "PATH:LINE: ...", or says why the file is not trusted.
    static std::optional<Policy> load(const std::string& path, const Accounts& accounts, uid_t user,
                                      std::string* error);

    // The rule for the name: an exact one, else the one with the longest matching prefix,
    // else the default; null when anyone may register it.
    const Who* ruleFor(const String16& name) const;
    // root always may. The caller's groups are asked for only when they decide.
    bool mayRegister(const String16& name, uid_t uid,
                     const std::function<std::vector<gid_t>()>& groups) const;
    size_t ruleCount() const { return exact_.size() + prefixes_.size() + (fallback_ ? 1 : 0); }

private:
    // An "own" line's pattern and users; false with *problem set when they are bad.
    bool addRule(const std::vector<std::string>& words, const Accounts& accounts,
                 std::string* problem);

    std::map<String16, Who> exact_;
    // Longest first, so that the first match is the most specific.
    std::vector<std::pair<String16, Who>> prefixes_;
    std::optional<Who> fallback_;
};

}  // namespace pontrel

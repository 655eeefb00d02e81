/*
 * Turns a policy text into exact-name rules, prefix rules and an optional default, and decides
 * whether a uid may register a name. parse resolves every user and group through the given
 * Accounts and passes own lines to addRule. Prefixes are sorted longest first once all lines are
 * read, so ruleFor can stop at its first prefix match, and mayRegister checks the caller against
 * that rule.
 */
#include "Policy.h"

#include <algorithm>
#include <sstream>

#include "ServiceManagerProtocol.h"
#include "ServiceRegistry.h"
#include "TrustedFiles.h"

namespace pontrel {

namespace {

// A line's words up to a word that begins with '#'.
std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word && word[0] != '#';) words.push_back(word);
    return words;
}

std::optional<unsigned long> numberOf(const std::string& text) {
    // Allows at most ten digits and nothing else, so signs, spaces and hex are refused; "1000"
    // becomes 1000, while "12a" returns nothing and parseWho then treats it as a name.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    unsigned long value = std::stoul(text);
    // (uid_t)-1 and (gid_t)-1 stand for no id at all.
    if (value >= 0xFFFFFFFFul) return std::nullopt;
    return value;
}

bool parseWho(const std::vector<std::string>& words, size_t first, const Accounts& accounts,
              Policy::Who* who, std::string* error) {
    for (size_t i = first; i < words.size(); i++) {
        const std::string& word = words[i];
        if (word == "*") {
            who->anyone = true;
        } else if (word[0] == '@') {
            std::string name = word.substr(1);
            // Digits are read as an id before any name lookup, so @100 is gid 100 even if a group
            // is named "100"; a bare "@" is never looked up and fails as an unknown group.
            std::optional<gid_t> gid = numberOf(name);
            if (!gid) gid = name.empty() ? std::nullopt : accounts.groupId(name);
            if (!gid) {
                *error = "unknown group '" + word + "'";
                return false;
            }
            who->groups.push_back(*gid);
        } else {
            std::optional<uid_t> uid = numberOf(word);
            if (!uid) uid = accounts.userId(word);
            if (!uid) {
                *error = "unknown user '" + word + "'";
                return false;
            }
            who->users.push_back(*uid);
        }
    }
    return true;
}

// Bytes that are not UTF-8 would turn into U+FFFD and never match a name as written.
bool isUtf8(const std::string& text) {
    String16 decoded(text.c_str(), text.size());
    size_t replacements = 0;
    // Counts U+FFFD after decoding and the literal three-byte U+FFFD in the input. A name that
    // truly contains U+FFFD adds one to each side, so only bytes that decoding replaced make the
    // counts differ.
    for (size_t i = 0; i < decoded.size(); i++) replacements += decoded[i] == u'\uFFFD';
    size_t written = 0;
    for (size_t at = text.find("\xEF\xBF\xBD"); at != text.npos;
         at = text.find("\xEF\xBF\xBD", at + 3)) {
        written++;
    }
    return replacements == written;
}

}  // namespace

std::optional<Policy> Policy::parse(const std::string& text, const Accounts& accounts,
                                    std::string* error) {
    Policy policy;
    std::map<std::string, int> patternLines;
    int defaultLine = 0;
    std::istringstream in(text);
    // Counts every line, blank and comment-only ones included, so error numbers match the file's
    // own line numbers.
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        number++;
        std::vector<std::string> words = wordsOf(line);
        if (words.empty()) continue;
        std::string problem;
        if (words[0] == "default") {
            Who who;
            if (words.size() < 2) {
                problem = "'default' needs at least one user";
            } else if (defaultLine) {
                problem = "a default is on line " + std::to_string(defaultLine) + " already";
            } else if (parseWho(words, 1, accounts, &who, &problem)) {
                policy.fallback_ = who;
                defaultLine = number;
            }
        } else if (words[0] == "own") {
            if (words.size() < 3) {
                problem = "'own' needs a pattern and at least one user";
            } else if (patternLines.count(words[1])) {
                problem = "a rule for '" + words[1] + "' is on line " +
                          std::to_string(patternLines[words[1]]) + " already";
            } else if (policy.addRule(words, accounts, &problem)) {
                patternLines[words[1]] = number;
            }
        } else {
            problem = "unknown word '" + words[0] + "'";
        }
        if (!problem.empty()) {
            *error = std::to_string(number) + ": " + problem;
            return std::nullopt;
        }
    }
    // stable_sort keeps file order among prefixes of equal length; with "net.*" and "net.x.*", the
    // name "net.x.y" meets "net.x." first. An own "*" rule has an empty prefix, so it comes last
    // and matches every name no exact rule takes.
    std::stable_sort(policy.prefixes_.begin(), policy.prefixes_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return policy;
}

bool Policy::addRule(const std::vector<std::string>& words, const Accounts& accounts,
                     std::string* problem) {
    const std::string& pattern = words[1];
    size_t star = pattern.find('*');
    bool prefix = star != pattern.npos;
    // The prefix is the bytes before '*'. Since '*' is ASCII, the cut never splits a UTF-8
    // sequence.
    String16 name(pattern.c_str(), prefix ? star : pattern.size());
    if (prefix && star != pattern.size() - 1) {
        *problem = "bad pattern '" + pattern + "': '*' may only end it";
    } else if (!isUtf8(pattern)) {
        *problem = "bad pattern '" + pattern + "': not UTF-8";
    } else if (!prefix && !ServiceRegistry::isValidName(name)) {
        *problem = "bad pattern '" + pattern + "': not a valid service name";
    } else if (prefix && name.size() >= MAX_SERVICE_NAME_UNITS) {
        *problem = "bad pattern '" + pattern + "': longer than any name";
    }
    Who who;
    if (!problem->empty() || !parseWho(words, 2, accounts, &who, problem)) return false;
    if (prefix) {
        prefixes_.emplace_back(name, who);
    } else {
        exact_.emplace(name, who);
    }
    return true;
}

std::optional<Policy> Policy::load(const std::string& path, const Accounts& accounts, uid_t user,
                                   std::string* error) {
    std::optional<std::string> text = readTrustedFile(path, user, error);
    if (!text) return std::nullopt;
    std::optional<Policy> policy = parse(*text, accounts, error);
    if (!policy) *error = path + ":" + *error;
    return policy;
}

const Policy::Who* Policy::ruleFor(const String16& name) const {
    if (auto it = exact_.find(name); it != exact_.end()) return &it->second;
    for (const auto& [prefix, who] : prefixes_) {
        // Compares the name's first prefix.size() units with the prefix; a name shorter than the
        // prefix never matches.
        if (name.units().compare(0, prefix.size(), prefix.units()) == 0) return &who;
    }
    return fallback_ ? &*fallback_ : nullptr;
}

bool Policy::mayRegister(const String16& name, uid_t uid,
                         const std::function<std::vector<gid_t>()>& groups) const {
    const Who* who = ruleFor(name);
    // Root, names without any rule, and rules with "*" need no lookup. The groups callback runs at
    // most once, and not at all when the rule lists no groups.
    if (uid == 0 || !who || who->anyone) return true;
    if (std::find(who->users.begin(), who->users.end(), uid) != who->users.end()) return true;
    if (who->groups.empty()) return false;
    for (gid_t gid : groups()) {
        if (std::find(who->groups.begin(), who->groups.end(), gid) != who->groups.end()) {
            return true;
        }
    }
    return false;
}

}  // namespace pontrel

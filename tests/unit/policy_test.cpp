/*
 * Checks Policy parsing and mayRegister against fixed accounts. A rule pairs a pattern, either
 * exact or ending in '*', with owners given as user names, numeric ids, '*' or '@' groups. The
 * most specific matching rule decides, a default covers unmatched names, and uid 0 passes whatever
 * rule applies. Parse errors carry their line number, and a caller's groups are fetched lazily,
 * only when a group owner could decide.
 */
#include "Policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Accounts.h"

using namespace pontrel;

namespace {

// Answers lookups from fixed maps, so user and group resolution here does not depend on the host's
// account database.
class FakeAccounts final : public Accounts {
public:
    std::optional<uid_t> userId(const std::string& name) const override {
        auto it = users.find(name);
        return it == users.end() ? std::nullopt : std::optional<uid_t>(it->second);
    }
    std::optional<gid_t> groupId(const std::string& name) const override {
        auto it = groups.find(name);
        return it == groups.end() ? std::nullopt : std::optional<gid_t>(it->second);
    }
    std::map<std::string, uid_t> users{{"root", 0}, {"media", 1013}, {"alice", 1000}};
    std::map<std::string, gid_t> groups{{"audio", 29}};
};

const FakeAccounts accounts;

// A parse failure fails the test with the parser's error text, and an empty Policy is returned so
// the test can go on.
Policy parsed(const std::string& text) {
    std::string error;
    std::optional<Policy> policy = Policy::parse(text, accounts, &error);
    EXPECT_TRUE(policy) << error;
    return policy ? *policy : Policy();
}

TEST(Policy, TheMostSpecificRuleDecides) {
    Policy policy = parsed(
        "# a comment, and a blank line\n"
        "\n"
        "own media.* media            # a prefix\n"
        "own media.player.* alice\n"
        "own media.exact 2000\n"
        "own shared.* *\n"
        "own audio.* @audio @30\n"
        "default root\n");
    struct Case {
        const char* name;
        uid_t uid;
        std::vector<gid_t> groups;
        bool allowed;
    };
    // "media." matches "media.*" with an empty remainder, and 4242 passes "shared.thing" through
    // the '*' owner.
    const Case cases[] = {
        {"media.codec", 1013, {}, true},
        {"media.codec", 1000, {}, false},
        {"media.player.x", 1000, {}, true},  // the longer prefix wins
        {"media.player.x", 1013, {}, false},
        {"media.exact", 2000, {}, true},  // an exact name wins over any prefix
        {"media.exact", 1013, {}, false},
        {"media.", 1013, {}, true},
        {"shared.thing", 4242, {}, true},
        {"audio.mixer", 1000, {29}, true},     // @group
        {"audio.mixer", 1000, {5, 30}, true},  // @gid
        {"audio.mixer", 1000, {5}, false},
        {"other", 1000, {}, false},  // the default
        {"other", 0, {}, true},      // root always
        {"media.codec", 0, {}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(policy.mayRegister(String16(c.name), c.uid, [&] { return c.groups; }), c.allowed)
            << c.name << " by " << c.uid;
    }
    // Five 'own' lines plus the default make six; comment and blank lines add no rule.
    EXPECT_EQ(policy.ruleCount(), 6u);
}

TEST(Policy, GroupsAreAskedForOnlyWhenTheyDecide) {
    // Both rules name alice (uid 1000), and only the a.* rule also names a group.
    Policy policy = parsed("own a.* alice @audio\nown b.* alice\n");
    int asked = 0;
    auto groups = [&] {
        asked++;
        return std::vector<gid_t>{29};
    };
    EXPECT_TRUE(policy.mayRegister(String16("a.x"), 1000, groups));
    EXPECT_FALSE(policy.mayRegister(String16("b.x"), 7, groups));
    // With no default line, a name that no rule covers is allowed for any caller.
    EXPECT_TRUE(policy.mayRegister(String16("unmatched"), 7, groups));
    EXPECT_EQ(asked, 0);
    // uid 7 is not alice, so only @audio can decide; groups is called once and its 29 matches.
    EXPECT_TRUE(policy.mayRegister(String16("a.x"), 7, groups));
    EXPECT_EQ(asked, 1);
}

TEST(Policy, EveryBadLineIsRefusedWithItsNumber) {
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"allow x root", "2: unknown word 'allow'"},
        {"own x", "2: 'own' needs a pattern and at least one user"},
        {"own", "2: 'own' needs a pattern and at least one user"},
        {"default", "2: 'default' needs at least one user"},
        {"own me*dia root", "2: bad pattern 'me*dia': '*' may only end it"},
        {"own ** root", "2: bad pattern '**': '*' may only end it"},
        {"own bad\xff root", "2: bad pattern 'bad\xff': not UTF-8"},
        {"default root bob", "2: unknown user 'bob'"},
        {"own x bob", "2: unknown user 'bob'"},
        {"own x @staff", "2: unknown group '@staff'"},
        {"own x @", "2: unknown group '@'"},
        {"own x 4294967295", "2: unknown user '4294967295'"},
        {"own ok.* root", "2: a rule for 'ok.*' is on line 1 already"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(Policy::parse(std::string("own ok.* 0\n") + c.line + "\n", accounts, &error))
            << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
    std::string error;
    EXPECT_FALSE(Policy::parse("default 0\n\n# two\ndefault *\n", accounts, &error));
    EXPECT_EQ(error, "4: a default is on line 1 already");
    // A 1025-character exact pattern is refused; only the start of the message is checked.
    EXPECT_FALSE(Policy::parse("own " + std::string(1025, 'n') + " 0\n", accounts, &error));
    EXPECT_EQ(error.rfind("1: bad pattern", 0), 0u) << error;
    const std::string prefix(1025, 'n');
    // With the '*', the prefix alone is 1025 characters, which the parser refuses as longer than
    // any name.
    EXPECT_FALSE(Policy::parse("own " + prefix + "* 0\n", accounts, &error));
    EXPECT_EQ(error, "1: bad pattern '" + prefix + "*': longer than any name");
}

TEST(AccountGroups, ComeFromTheAccountDatabaseAlone) {
    std::vector<gid_t> rootGroups = accountGroups(0);
    EXPECT_NE(std::find(rootGroups.begin(), rootGroups.end(), gid_t{0}), rootGroups.end());
    // A uid without an account has no groups, whatever its processes' gids are.
    EXPECT_TRUE(accountGroups(4000000000u).empty());
}

}  // namespace

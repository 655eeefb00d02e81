// svcstat's text and JSON, from records as the service manager answers them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "Json.h"
#include "Reports.h"
#include "Table.h"

using namespace pontrel;

namespace {

// uid 0 is root and 1000 ann; pid 42 has renamed itself with a terminal's escape sequence.
Naming testNaming() {
    // A lookup returns nullopt for an unknown id, which the reports show as "-" in text and null
    // in JSON, as uid 65534 and pid 7 below show.
    return Naming{[](uid_t uid) -> std::optional<std::string> {
                      if (uid == 0) return "root";
                      if (uid == 1000) return "ann";
                      return std::nullopt;
                  },
                  [](pid_t pid) -> std::optional<std::string> {
                      if (pid == 42) return "svc\x1b]0;x";
                      return std::nullopt;
                  }};
}

class Svcstat : public ::testing::Test {
protected:
    // With TZ set to UTC, localTime shows the same clock digits as utcTime, so the expected
    // strings do not depend on the machine's zone.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    // 2009-02-13 23:31:30.123 UTC.
    static constexpr int64_t WHEN = 1234567890123;
    // Each record is name, uid, pid, registration time in milliseconds and connection. The first
    // and third share pid 42, which is what the same-host entries below come from. WHEN + 1000
    // shows one second later.
    const std::vector<ServiceRecord> services = {
        {String16("a.b"), 0, 42, WHEN, 3},
        {String16("d\xc3\xa9j\xc3\xa0"), 1000, 7, WHEN + 1000, 5},
        {String16("e \"q\""), 1000, 42, WHEN, 3},
    };
};

// Widths count code points, so "été" (5 bytes) is 3 wide. Each column but the last is padded to
// its widest cell plus two spaces, which is why the row "x" ends in 4 + 8 spaces and no padding
// for its empty last cell.
TEST_F(Svcstat, TablesAlignTheirColumnsByCodePoints) {
    Table table({"A", "LONGER", "C"});
    table.addRow({"\xc3\xa9t\xc3\xa9", "1", "last"});
    table.addRow({"x", "", ""});
    EXPECT_EQ(table.render(),
              "A    LONGER  C\n"
              "\xc3\xa9t\xc3\xa9  1       last\n"
              "x            \n");
}

// Quote and backslash are escaped, as are C0 controls, DEL, the C1 control U+009B, and U+2028 and
// U+2029. A lone 0xFF and a truncated 0xC3 each become U+FFFD, and valid multibyte text, four-byte
// forms included, passes through unchanged.
TEST_F(Svcstat, JsonStringsAreValidUtf8WithNoControl) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"\"\\", "\"\\\"\\\\\""},
        {"a\nb\x7f", "\"a\\u000ab\\u007f\""},
        {"\xc2\x9b"
         "31m",
         "\"\\u009b31m\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
        {"\xff"
         "a\xc3",
         "\"\xef\xbf\xbd"
         "a\xef\xbf\xbd\""},
        {"d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80", "\"d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80\""},
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(jsonString(text), json) << text;
    EXPECT_EQ(jsonStringOrNull(std::nullopt), "null");
}

// At -1 ms the second shown is the one before the epoch, with .999, so times before it round down
// rather than toward zero.
TEST_F(Svcstat, TimesInLocalTimeAndInUtc) {
    const std::tuple<int64_t, std::string, std::string> cases[] = {
        {0, "1970-01-01 00:00:00", "1970-01-01T00:00:00.000Z"},
        {WHEN, "2009-02-13 23:31:30", "2009-02-13T23:31:30.123Z"},
        {-1, "1969-12-31 23:59:59", "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& [ms, local, utc] : cases) {
        EXPECT_EQ(localTime(ms), local);
        EXPECT_EQ(utcTime(ms), utc);
    }
}

// The table drops milliseconds and shows "-" for an unknown command. The details take the records
// to show first and the full list second. "same host" names the other records with the same pid,
// and is left out when there are none. An unknown command leaves off the parentheses.
TEST_F(Svcstat, NamesAsATableInDetailAndAsJson) {
    Naming naming = testNaming();
    EXPECT_EQ(serviceTable(services, naming),
              "NAME   UID   USER  PID  COMMAND      SINCE\n"
              "a.b    0     root  42   svc\\x1b]0;x  2009-02-13 23:31:30\n"
              "d\xc3\xa9j\xc3\xa0   1000  ann   7    -            2009-02-13 23:31:31\n"
              "e \"q\"  1000  ann   42   svc\\x1b]0;x  2009-02-13 23:31:30\n");
    EXPECT_EQ(serviceDetails({services[0], services[1]}, services, naming),
              "a.b\n"
              "  uid         0 (root)\n"
              "  pid         42 (svc\\x1b]0;x)\n"
              "  since       2009-02-13 23:31:30\n"
              "  connection  3\n"
              "  same host   e \"q\"\n"
              "\n"
              "d\xc3\xa9j\xc3\xa0\n"
              "  uid         1000 (ann)\n"
              "  pid         7\n"
              "  since       2009-02-13 23:31:31\n"
              "  connection  5\n");
    // Without a full list there is no same_host key at all; an unknown command is null.
    EXPECT_EQ(servicesJson({services[1]}, nullptr, naming),
              "{\"services\":[\n"
              "{\"name\":\"d\xc3\xa9j\xc3\xa0\",\"uid\":1000,\"user\":\"ann\",\"pid\":7,"
              "\"command\":null,\"since\":\"2009-02-13T23:31:31.123Z\",\"connection\":5}\n"
              "]}\n");
    // With the full list, same_host names a.b, the other record on pid 42.
    EXPECT_EQ(servicesJson({services[2]}, &services, naming),
              "{\"services\":[\n"
              "{\"name\":\"e \\\"q\\\"\",\"uid\":1000,\"user\":\"ann\",\"pid\":42,"
              "\"command\":\"svc\\u001b]0;x\",\"since\":\"2009-02-13T23:31:30.123Z\","
              "\"connection\":3,\"same_host\":[\"a.b\"]}\n"
              "]}\n");
    // An empty list closes the array on the same line.
    EXPECT_EQ(servicesJson({}, nullptr, naming), "{\"services\":[]}\n");
}

// The fields are uid, then held and quota, each over connections, names, references, attaches and
// bytes, then descriptor share and byte share. NO_LIMIT shows as "-" and as null.
TEST_F(Svcstat, UsageAgainstQuotasAndSharesAndNoneForRoot) {
    UsageRecord root{0,
                     {2, 3, 0, 0, 40},
                     {NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT},
                     NO_LIMIT,
                     NO_LIMIT};
    UsageRecord other{65534, {1, 2, 1, 0, 36}, {256, 512, 64, 128, 16777216}, 1500, 120000000};
    Naming naming = testNaming();
    // The descriptors shown are the first four held counts summed: 2+3+0+0 = 5 for root and
    // 1+2+1+0 = 4 for 65534. The byte share column shows the bytes held, 40 and 36.
    EXPECT_EQ(usageTable({root, other}, naming),
              "UID    USER  CONNECTIONS  NAMES  REFERENCES  ATTACHES  BYTES        "
              "DESCRIPTOR SHARE  BYTE SHARE\n"
              "0      root  2/-          3/-    0/-         0/-       40/-         "
              "5/-               40/-\n"
              "65534  -     1/256        2/512  1/64        0/128     36/16777216  "
              "4/1500            36/120000000\n");
    EXPECT_EQ(usageJson({root, other}, naming),
              "{\"users\":[\n"
              "{\"uid\":0,\"user\":\"root\",\"held\":{\"connections\":2,\"names\":3,"
              "\"references\":0,\"attaches\":0,\"bytes\":40},\"quota\":{\"connections\":null,"
              "\"names\":null,\"references\":null,\"attaches\":null,\"bytes\":null},"
              "\"descriptors\":5,\"share\":{\"descriptors\":null,\"bytes\":null}},\n"
              "{\"uid\":65534,\"user\":null,\"held\":{\"connections\":1,\"names\":2,"
              "\"references\":1,\"attaches\":0,\"bytes\":36},\"quota\":{\"connections\":256,"
              "\"names\":512,\"references\":64,\"attaches\":128,\"bytes\":16777216},"
              "\"descriptors\":4,\"share\":{\"descriptors\":1500,\"bytes\":120000000}}\n"
              "]}\n");
}

TEST_F(Svcstat, ChangesOneALine) {
    Naming naming = testNaming();
    ServiceChange change;
    change.kind = ServiceChange::REMOVED;
    change.name = String16("a.b");
    change.uid = 1000;
    change.pid = 42;
    change.when = std::chrono::system_clock::time_point(std::chrono::milliseconds(WHEN));
    // The line gives local time, the kind padded to 10 columns plus two spaces, the name, the uid
    // with its user, and the pid with its escaped command.
    EXPECT_EQ(changeLine(change, naming),
              "2009-02-13 23:31:30  removed     a.b  uid 1000 (ann)  pid 42 (svc\\x1b]0;x)\n");
    EXPECT_EQ(changeJson(change, naming),
              "{\"change\":\"removed\",\"name\":\"a.b\",\"uid\":1000,\"user\":\"ann\",\"pid\":42,"
              "\"command\":\"svc\\u001b]0;x\",\"time\":\"2009-02-13T23:31:30.123Z\"}\n");
    // missedLine takes its time in milliseconds, and "missed" is padded to the same column as
    // "removed".
    EXPECT_EQ(missedLine(12, WHEN), "2009-02-13 23:31:30  missed      12 changes\n");
    EXPECT_EQ(missedJson(12), "{\"change\":\"missed\",\"count\":12}\n");
}

}  // namespace

// pontrel's driver: usage text, options, unknown commands, check, exit statuses.
#include <gtest/gtest.h>

#include "Processes.h"

using namespace pontrel;

namespace {

// Each test starts svcmgr and a host serving foo, so that check has a name to find.
class PontrelDriver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.startServiceManager());
        ASSERT_GT(platform.startHost({"foo=IFoo"}), 0);
    }

    void expectRun(const std::vector<std::string>& args, const std::string& out,
                   const std::string& err, int status) {
        RunResult r = platform.pontrel(args);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, status);
    }

    TestPlatform platform;
};

// -h and -? print the usage text and exit 0 even when a command word follows.
TEST_F(PontrelDriver, UsageWhenAskedOrWithoutCommand) {
    expectRun({}, PONTREL_USAGE, "", 0);
    expectRun({"-h"}, PONTREL_USAGE, "", 0);
    expectRun({"-?"}, PONTREL_USAGE, "", 0);
    // The command does not run.
    expectRun({"-h", "list"}, PONTREL_USAGE, "", 0);
    expectRun({"-?", "check", "foo"}, PONTREL_USAGE, "", 0);
}

// An unknown option also ends in usage with status 0, unlike an unknown command, which gives
// status 10.
TEST_F(PontrelDriver, UnknownOptionAsksForUsage) {
    RunResult r = platform.pontrel({"-x", "list"});
    EXPECT_EQ(r.out, PONTREL_USAGE);
    EXPECT_EQ(r.status, 0);
    // The scanner's own complaint names the letter.
    EXPECT_NE(r.err.find("'x'"), std::string::npos) << r.err;
}

// After the command word, -h is no longer an option: here it is the service name being checked.
TEST_F(PontrelDriver, OptionsCountOnlyBeforeTheCommandWord) {
    expectRun({"check", "-h"}, "Service -h: not found\n", "", 0);
}

// Command words must match exactly: upper case, a prefix and the empty word are all unknown, and
// each prints usage on stdout.
TEST_F(PontrelDriver, UnknownCommandsAreCaseSensitive) {
    expectRun({"LIST"}, PONTREL_USAGE, "pontrel: Unknown command LIST\n", 10);
    expectRun({"lis"}, PONTREL_USAGE, "pontrel: Unknown command lis\n", 10);
    expectRun({""}, PONTREL_USAGE, "pontrel: Unknown command \n", 10);
}

// Output that cannot be written is a failure, not a success: one line says so, status 1.
TEST_F(PontrelDriver, AWriteErrorOnStandardOutputIsReported) {
    // /dev/full makes writes fail with no space left, and closedPipeOutput makes them fail with a
    // broken pipe; both failures must give status 1.
    RunOptions full;
    full.outputFile = "/dev/full";
    RunOptions closed;
    closed.closedPipeOutput = true;
    struct Case {
        std::vector<std::string> args;
        std::string otherDiagnostics;
    };
    const Case cases[] = {
        {{"list"}, ""},
        {{"check", "foo"}, ""},
        {{"call", "foo", "1", "i32", "5"}, ""},
        {{"-h"}, ""},
        // Else it would end with 10.
        {{"call", "foo", "1", "i32"}, "pontrel: no integer supplied for 'i32'\n"},
    };
    // Each command is run against both kinds of write failure. In the last case, the argument
    // diagnostic still comes before the write-error line.
    for (const Case& c : cases) {
        for (const auto& [options, reason] :
             {std::pair{full, "No space left on device"}, std::pair{closed, "Broken pipe"}}) {
            RunResult r = platform.pontrel(c.args, options);
            EXPECT_EQ(r.err, c.otherDiagnostics +
                                 "pontrel: cannot write standard output: " + reason + "\n")
                << c.args[0];
            EXPECT_EQ(r.status, 1) << c.args[0];
        }
    }
}

// With stdout and stderr merged into one file, the diagnostic line comes before the usage text.
TEST_F(PontrelDriver, DiagnosticComesBeforeUsageInOneFile) {
    RunOptions merged;
    merged.mergeOutput = true;
    RunResult r = platform.pontrel({"check"}, merged);
    EXPECT_EQ(r.out, std::string("pontrel: No service specified for check\n") + PONTREL_USAGE);
    EXPECT_EQ(r.status, 10);
}

// Names after the first one are ignored.
TEST_F(PontrelDriver, CheckLooksUpOnlyTheFirstName) {
    expectRun({"check"}, PONTREL_USAGE, "pontrel: No service specified for check\n", 10);
    expectRun({"check", "foo", "bar"}, "Service foo: found\n", "", 0);
    expectRun({"check", "bar", "foo"}, "Service bar: not found\n", "", 0);
    // The name is printed as typed, whatever its bytes.
    expectRun({"check", "f\xc3\xb6\xff"}, "Service f\xc3\xb6\xff: not found\n", "", 0);
}

// The service manager is reached before anything else, so even the usage and unknown-command runs
// print nothing on stdout and exit with status 20.
TEST(PontrelWithoutServiceManager, StopsWithStatus20BeforeAnythingElse) {
    TestPlatform platform;  // no svcmgr started on its socket
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"-h"}, {"list"}, {"LIST"}, {"check", "x"}}) {
        RunResult r = platform.pontrel(args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pontrel: Unable to get default service manager!\n");
        EXPECT_EQ(r.status, 20);
    }
}

}  // namespace

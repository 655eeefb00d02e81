// The main of every test program: gtest's, and a note of each test skipped and why. ctest
// marks a skipped test "Skipped" but does not print its reason, so under ctest (which sets
// PONTREL_SKIP_NOTES) each skip adds a line "Suite.Name: reason" to that file, and ctest
// prints the file after the run (tests/skip-notes.cmake).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

class SkipNotes : public ::testing::EmptyTestEventListener {
public:
    explicit SkipNotes(std::string path) : path_(std::move(path)) {}

    void OnTestEnd(const ::testing::TestInfo& test) override {
        const ::testing::TestResult* result = test.result();
        if (!result->Skipped()) return;
        std::string reason;
        for (int i = 0; i < result->total_part_count(); i++) {
            const ::testing::TestPartResult& part = result->GetTestPartResult(i);
            if (part.skipped()) reason = part.message();
        }
        for (char& c : reason) {
            if (c == '\n') c = ' ';
        }
        std::string line = std::string(test.test_suite_name()) + "." + test.name() + ": " +
                           (reason.empty() ? "no reason given" : reason) + "\n";
        // One write in append mode: the lines of tests that run at once do not mix.
        int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }

private:
    std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* path = std::getenv("PONTREL_SKIP_NOTES")) {
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipNotes(path));
    }
    return RUN_ALL_TESTS();
}

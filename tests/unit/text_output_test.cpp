// The tool's text streams.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TextOutput.h"

using namespace pontrel;

namespace {

// What waits in aout goes out before anything written to aerr, so that the two keep the order
// of writing when they share a file.
TEST(TextOutput, StandardErrorComesAfterWhatStandardOutputHolds) {
    int shared[2];
    ASSERT_EQ(::pipe(shared), 0);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::dup2(shared[1], STDOUT_FILENO);
        ::dup2(shared[1], STDERR_FILENO);
        aout << "out ";
        aerr << "err ";
        aout << "later";
        aout.flush();
        ::_exit(0);
    }
    ::close(shared[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(shared[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    ::close(shared[0]);
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(text, "out err later");
}

}  // namespace

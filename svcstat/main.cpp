// svcstat: what the service manager holds, for an operator: who holds each name, since when
// and from which process; what each user uses against its limits; and the names as they come
// and go.
#include <pontrel/Client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Errors.h"
#include "RemoteObject.h"
#include "Reports.h"
#include "ServiceManagerProtocol.h"
#include "SystemNaming.h"
#include "TextEscapes.h"
#include "TextOutput.h"
#include "Version.h"

using namespace pontrel;

namespace {

// svcstat(1) documents each.
enum ExitStatus {
    EXIT_OK = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_TIMED_OUT = 3,
    // Returned by showNames when any asked name is missing, even though the names that were found
    // are still printed.
    EXIT_NOT_REGISTERED = 4,
};

// Printed on standard output for --help, and on standard error after every usage error.
constexpr char USAGE[] =
    "usage: svcstat [--json] [NAME...]\n"
    "       svcstat [--json] --users\n"
    "       svcstat [--json] --follow\n"
    "       svcstat [--json] --wait NAME\n"
    "       svcstat -h|--help|--version\n";

// How long one answer of the watch may wait for a change before --follow asks again.
constexpr std::chrono::milliseconds FOLLOW_WAIT{60000};

// parseOptions allows at most one of users, follow and wait, and names only when none of them is
// set; help and version are outside that check.
struct Options {
    bool json = false;
    bool users = false;
    bool follow = false;
    bool help = false;
    bool version = false;
    std::optional<std::string> wait;
    std::vector<std::string> names;
};

// Returns EXIT_USAGE so that parseOptions can hand it straight back as its result.
int usageError(const std::string& message) {
    aerr << "svcstat: " << message.c_str() << endl;
    aerr << USAGE;
    return EXIT_USAGE;
}

int failed(const std::string& what, int32_t status) {
    aerr << "svcstat: " << what.c_str() << ": " << statusToString(status) << endl;
    return EXIT_FAILED;
}

// Reads the command line: 0, or the exit status of a usage error, said.
int parseOptions(int argc, char** argv, Options* options) {
    CommandLine line(argc, argv);
    // Set by "--": from then on every argument is a name, even one that begins with '-'.
    bool words = false;
    while (!line.atEnd()) {
        std::string name;
        if (words) {
            options->names.push_back(line.takeWord());
        } else if (line.takeFlag("--json")) {
            options->json = true;
        } else if (line.takeFlag("--users")) {
            options->users = true;
        } else if (line.takeFlag("--follow")) {
            options->follow = true;
        } else if (line.takeOption("--wait", &name)) {
            // An error the command line recorded while taking --wait is said before the name is
            // used.
            if (!line.error().empty()) return usageError(line.error());
            // A second --wait is refused rather than replacing the first.
            if (options->wait) return usageError("--wait takes one name");
            options->wait = name;
        } else if (line.takeFlag("-h", "--help")) {
            options->help = true;
        } else if (line.takeFlag("--version")) {
            options->version = true;
        } else if (line.takeFlag("--")) {
            words = true;
        } else {
            std::string word = line.takeWord();
            // A lone "-" is kept as a name; "-x" or an unknown "--flag" is refused, printed with
            // its controls escaped.
            if (word.size() > 1 && word[0] == '-') {
                return usageError("unknown option '" + withControlsEscaped(word) + "'");
            }
            options->names.push_back(word);
        }
    }
    // Each bool counts as 0 or 1, so "--users --follow" gives 2 and is refused.
    int modes = options->users + options->follow + options->wait.has_value();
    if (modes > 1) return usageError("--users, --follow and --wait go one at a time");
    if (modes > 0 && !options->names.empty()) {
        return usageError("names go with none of --users, --follow and --wait");
    }
    return EXIT_OK;
}

// Every name described; a failure said, with the status to exit with.
int describeAll(std::vector<ServiceRecord>* services) {
    sp<RemoteObject> manager;
    int32_t status = connectServiceManager(&manager);
    // The request runs only after a connection, so either step's failing status reaches the one
    // message.
    if (status == STATUS_OK) status = requestDescriptions(*manager, services);
    return status == STATUS_OK ? EXIT_OK : failed("cannot describe the names", status);
}

int showNames(const Options& options) {
    std::vector<ServiceRecord> services;
    if (int status = describeAll(&services); status != EXIT_OK) return status;
    Naming naming = systemNaming();
    // With no names every record is listed; JSON gets no full list, so it carries no other names
    // per connection.
    if (options.names.empty()) {
        std::string out =
            options.json ? servicesJson(services, nullptr, naming) : serviceTable(services, naming);
        aout.write(out.data(), out.size());
        return EXIT_OK;
    }
    std::vector<ServiceRecord> wanted;
    int result = EXIT_OK;
    // Each name must match a record's name exactly; a missing one is said on standard error and
    // sets EXIT_NOT_REGISTERED, but the search goes on.
    for (const std::string& name : options.names) {
        String16 units(name.c_str(), name.size());
        auto found =
            std::find_if(services.begin(), services.end(),
                         [&](const ServiceRecord& service) { return service.name == units; });
        if (found != services.end()) {
            wanted.push_back(*found);
        } else {
            aerr << "svcstat: " << withControlsEscaped(name).c_str() << ": not registered" << endl;
            result = EXIT_NOT_REGISTERED;
        }
    }
    // The full list goes along so each wanted name can be shown with the other names on its
    // connection.
    std::string out = options.json ? servicesJson(wanted, &services, naming)
                                   : serviceDetails(wanted, services, naming);
    aout.write(out.data(), out.size());
    return result;
}

int showUsers(const Options& options) {
    sp<RemoteObject> manager;
    std::vector<UsageRecord> uids;
    int32_t status = connectServiceManager(&manager);
    if (status == STATUS_OK) status = requestUsage(*manager, &uids);
    if (status != STATUS_OK) return failed("cannot read the usage", status);
    Naming naming = systemNaming();
    std::string out = options.json ? usageJson(uids, naming) : usageTable(uids, naming);
    aout.write(out.data(), out.size());
    return EXIT_OK;
}

int follow(const Options& options) {
    ServiceWatch watch;
    if (int32_t status = watch.start(); status != STATUS_OK) {
        return failed("cannot watch the names", status);
    }
    // Ends only when the watch fails or writing fails; it never returns EXIT_OK.
    for (;;) {
        std::vector<ServiceChange> changes;
        uint64_t missed = 0;
        // next waits up to FOLLOW_WAIT; an answer with no changes and nothing missed writes
        // nothing, and the loop asks again.
        if (int32_t status = watch.next(FOLLOW_WAIT, &changes, &missed); status != STATUS_OK) {
            return failed("the watch ended", status);
        }
        // Asked anew each time: a pid may be another process's an hour later.
        Naming naming = systemNaming();
        std::string out;
        // Missed changes are reported before this batch's changes; only the text line carries the
        // current time.
        if (missed > 0) {
            auto now = std::chrono::system_clock::now().time_since_epoch();
            out += options.json
                       ? missedJson(missed)
                       : missedLine(
                             missed,
                             std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
        }
        for (const ServiceChange& change : changes) {
            out += options.json ? changeJson(change, naming) : changeLine(change, naming);
        }
        aout.write(out.data(), out.size());
        // Flushed each batch so changes show at once; a write error ends the run with EXIT_FAILED.
        aout.flush();
        if (aout.error() != 0) return EXIT_FAILED;
    }
}

int waitFor(const Options& options) {
    String16 name(options.wait->c_str(), options.wait->size());
    sp<IBinder> service;
    int32_t status = waitForService(name, &service);
    std::string shown = withControlsEscaped(*options.wait);
    // Running out of time is told apart from other failures by its own exit status,
    // EXIT_TIMED_OUT.
    if (status == DEADLINE_PASSED) {
        aerr << "svcstat: " << shown.c_str() << ": not registered in time" << endl;
        return EXIT_TIMED_OUT;
    }
    if (status != STATUS_OK) return failed("cannot wait for " + shown, status);
    // Without --json, success is said by the exit status alone.
    if (!options.json) return EXIT_OK;
    // With --json the name is described as showNames would describe it; it is looked up afresh, so
    // if it has gone again by then the result is EXIT_NOT_REGISTERED.
    Options described = options;
    described.names = {*options.wait};
    return showNames(described);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // A usage error has already been said; its status is returned as is.
    if (int status = parseOptions(argc, argv, &options); status != EXIT_OK) return status;
    int result = EXIT_OK;
    // help and version are checked before the modes, so they win over any mode given with them.
    if (options.help) {
        aout << USAGE;
    } else if (options.version) {
        aout << "svcstat " << PONTREL_VERSION << endl;
    } else if (options.users) {
        result = showUsers(options);
    } else if (options.follow) {
        result = follow(options);
    } else if (options.wait) {
        result = waitFor(options);
    } else {
        result = showNames(options);
    }
    // Output is flushed here for every mode; a write error, a negated errno as the sign flip
    // before strerror shows, overrides the mode's own status.
    aout.flush();
    if (int error = aout.error(); error != 0) {
        aerr << "svcstat: cannot write standard output: " << std::strerror(-error) << endl;
        return EXIT_FAILED;
    }
    return result;
}

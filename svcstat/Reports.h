// What svcstat prints, as text and as JSON, from what the service manager answered: pure
// formatting, with the names of users and processes looked up through a Naming.
#pragma once

#include <pontrel/Client.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ServiceManagerProtocol.h"

namespace pontrel {

// Who a uid and a pid are: the account's name, and the process's command name; nothing when
// that is not known.
struct Naming {
    std::function<std::optional<std::string>(uid_t)> user;
    std::function<std::optional<std::string>(pid_t)> command;
};

// Milliseconds since the epoch in local time, "2026-12-09 10:15:02".
std::string localTime(int64_t ms);
// The same in UTC with the milliseconds, "2026-12-09T09:15:02.123Z".
std::string utcTime(int64_t ms);

// One row a name: NAME, UID, USER, PID, COMMAND, SINCE.
std::string serviceTable(const std::vector<ServiceRecord>& services, const Naming& naming);
// Each of `wanted` in detail, with the other names of `all` registered on its connection.
std::string serviceDetails(const std::vector<ServiceRecord>& wanted,
                           const std::vector<ServiceRecord>& all, const Naming& naming);
// {"services":[...]}, one name a line; with `all`, each with the others on its connection.
std::string servicesJson(const std::vector<ServiceRecord>& wanted,
                         const std::vector<ServiceRecord>* all, const Naming& naming);

// One row a uid: each resource held and its quota, and what it holds of each pool against its
// share ("-" where none applies).
std::string usageTable(const std::vector<UsageRecord>& uids, const Naming& naming);
// {"users":[...]}, one uid a line.
std::string usageJson(const std::vector<UsageRecord>& uids, const Naming& naming);

// One line a change, and one for those missed, as --follow prints them.
std::string changeLine(const ServiceChange& change, const Naming& naming);
std::string changeJson(const ServiceChange& change, const Naming& naming);
std::string missedLine(uint64_t missed, int64_t nowMs);
std::string missedJson(uint64_t missed);

}  // namespace pontrel

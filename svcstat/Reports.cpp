/*
 * Renders the service list, per-uid usage and change notices for svcstat as aligned tables, detail
 * blocks, --follow lines or JSON. User and command names come from Naming, which may have none for
 * a uid or pid. Text output escapes controls with withControlsEscaped, while JSON uses jsonString
 * and null for a missing name. The services sharing a host with a service are found by scanning
 * the full list for other records with the same connection number. Times arrive as milliseconds
 * since the epoch and are shown in local time for people and in UTC with milliseconds for JSON.
 */
#include "Reports.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "Json.h"
#include "Table.h"
#include "TextEscapes.h"

namespace pontrel {

namespace {

// These follow the order of the held and quota arrays; bytes must stay last, since descriptorsHeld
// and the byte share read the last index as bytes.
constexpr std::array<const char*, USAGE_RESOURCES> RESOURCES = {"connections", "names",
                                                                "references", "attaches", "bytes"};

std::string shown(const std::string& text) {
    return withControlsEscaped(text);
}

std::string shownName(const String16& name) {
    return withControlsEscaped(toUtf8(name));
}

std::string shownOr(const std::optional<std::string>& text) {
    return text ? shown(*text) : "-";
}

// "1000 (ann)", or "1000" for a uid without an account.
std::string withName(long number, const std::optional<std::string>& name) {
    return std::to_string(number) + (name ? " (" + shown(*name) + ")" : "");
}

// A limit of NO_LIMIT shows as a dash: 3 held with no limit is 3/-.
std::string usedOf(uint64_t used, uint64_t limit) {
    return std::to_string(used) + "/" + (limit == NO_LIMIT ? "-" : std::to_string(limit));
}

uint64_t descriptorsHeld(const UsageRecord& usage) {
    // Every resource but the bytes holds a descriptor each.
    uint64_t held = 0;
    // i + 1 < USAGE_RESOURCES stops before the last index, the bytes.
    for (size_t i = 0; i + 1 < USAGE_RESOURCES; i++) held += usage.held[i];
    return held;
}

std::string serviceJson(const ServiceRecord& service, const std::vector<ServiceRecord>* all,
                        const Naming& naming) {
    std::string out = "{\"name\":" + jsonString(toUtf8(service.name)) +
                      ",\"uid\":" + std::to_string(service.uid) +
                      ",\"user\":" + jsonStringOrNull(naming.user(service.uid)) +
                      ",\"pid\":" + std::to_string(service.pid) +
                      ",\"command\":" + jsonStringOrNull(naming.command(service.pid)) +
                      ",\"since\":" + jsonString(utcTime(service.since)) +
                      ",\"connection\":" + std::to_string(service.connection);
    // Without the full list the same_host key is left out altogether, rather than written empty.
    if (all) {
        out += ",\"same_host\":[";
        bool first = true;
        for (const ServiceRecord& other : *all) {
            // Another service on the same host is one registered over the same connection; the
            // service's own record is skipped.
            if (other.connection != service.connection || other.name == service.name) continue;
            out += (first ? "" : ",") + jsonString(toUtf8(other.name));
            first = false;
        }
        out += "]";
    }
    return out + "}";
}

// A document of one list: {"key":[ each on a line ]}.
std::string jsonList(const char* key, const std::vector<std::string>& items) {
    std::string out = std::string("{\"") + key + "\":[";
    for (size_t i = 0; i < items.size(); i++) out += (i ? ",\n" : "\n") + items[i];
    // An empty list closes on the same line, as {"services":[]}.
    return out + (items.empty() ? "]}\n" : "\n]}\n");
}

const char* kindOf(const ServiceChange& change) {
    return change.kind == ServiceChange::REMOVED ? "removed" : "registered";
}

// The word of a --follow line, as wide as the widest, so that the names line up.
std::string paddedKind(const char* kind) {
    std::string word = kind;
    // Ten is the length of "registered", the longest word; "removed" and "missed" are padded with
    // spaces to it.
    word.resize(std::max<size_t>(word.size(), 10), ' ');
    return word;
}

int64_t msOf(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

}  // namespace

std::string localTime(int64_t ms) {
    // This rounds down rather than toward zero, so a moment before the epoch falls in the second
    // before it: -1 ms gives (-1 - 999) / 1000 = -1.
    time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    tm local{};
    char text[64];
    if (!localtime_r(&seconds, &local) ||
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local) == 0) {
        // A time the C library cannot break down or format shows as a dash.
        return "-";
    }
    return text;
}

std::string utcTime(int64_t ms) {
    int64_t whole = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    time_t seconds = static_cast<time_t>(whole);
    tm utc{};
    char text[64];
    if (!gmtime_r(&seconds, &utc) ||
        std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc) == 0) {
        return "-";
    }
    char fraction[8];
    // Because whole was rounded down, the remainder lies from 0 to 999: for -1 ms it is -1 + 1000
    // = 999, giving .999Z.
    std::snprintf(fraction, sizeof(fraction), ".%03dZ", static_cast<int>(ms - whole * 1000));
    return std::string(text) + fraction;
}

std::string serviceTable(const std::vector<ServiceRecord>& services, const Naming& naming) {
    Table table({"NAME", "UID", "USER", "PID", "COMMAND", "SINCE"});
    for (const ServiceRecord& service : services) {
        table.addRow({shownName(service.name), std::to_string(service.uid),
                      shownOr(naming.user(service.uid)), std::to_string(service.pid),
                      shownOr(naming.command(service.pid)), localTime(service.since)});
    }
    return table.render();
}

std::string serviceDetails(const std::vector<ServiceRecord>& wanted,
                           const std::vector<ServiceRecord>& all, const Naming& naming) {
    std::string out;
    for (const ServiceRecord& service : wanted) {
        // Services are separated by a blank line.
        if (!out.empty()) out += "\n";
        out += shownName(service.name) + "\n";
        out += "  uid         " + withName(service.uid, naming.user(service.uid)) + "\n";
        out += "  pid         " + withName(service.pid, naming.command(service.pid)) + "\n";
        out += "  since       " + localTime(service.since) + "\n";
        out += "  connection  " + std::to_string(service.connection) + "\n";
        // The label goes before the first name only; later names get spaces of the same width, so
        // they line up in a column.
        const char* label = "  same host   ";
        for (const ServiceRecord& other : all) {
            if (other.connection != service.connection || other.name == service.name) continue;
            out += label + shownName(other.name) + "\n";
            label = "              ";
        }
    }
    return out;
}

std::string servicesJson(const std::vector<ServiceRecord>& wanted,
                         const std::vector<ServiceRecord>* all, const Naming& naming) {
    std::vector<std::string> items;
    for (const ServiceRecord& service : wanted) items.push_back(serviceJson(service, all, naming));
    return jsonList("services", items);
}

std::string usageTable(const std::vector<UsageRecord>& uids, const Naming& naming) {
    Table table({"UID", "USER", "CONNECTIONS", "NAMES", "REFERENCES", "ATTACHES", "BYTES",
                 "DESCRIPTOR SHARE", "BYTE SHARE"});
    for (const UsageRecord& usage : uids) {
        std::vector<std::string> row{std::to_string(usage.uid), shownOr(naming.user(usage.uid))};
        for (size_t i = 0; i < USAGE_RESOURCES; i++)
            row.push_back(usedOf(usage.held[i], usage.quota[i]));
        // The two share columns compare against what the uid holds: the descriptors summed over
        // every resource but bytes, and the bytes alone.
        row.push_back(usedOf(descriptorsHeld(usage), usage.descriptorShare));
        row.push_back(usedOf(usage.held[USAGE_RESOURCES - 1], usage.byteShare));
        table.addRow(std::move(row));
    }
    return table.render();
}

std::string usageJson(const std::vector<UsageRecord>& uids, const Naming& naming) {
    std::vector<std::string> items;
    for (const UsageRecord& usage : uids) {
        std::string held;
        std::string quota;
        for (size_t i = 0; i < USAGE_RESOURCES; i++) {
            // From the second key on, each key carries its own leading comma, so held and quota
            // are built in one pass with the same keys.
            std::string key = std::string(i ? "," : "") + "\"" + RESOURCES[i] + "\":";
            held += key + std::to_string(usage.held[i]);
            quota += key + jsonCount(usage.quota[i]);
        }
        items.push_back("{\"uid\":" + std::to_string(usage.uid) +
                        ",\"user\":" + jsonStringOrNull(naming.user(usage.uid)) + ",\"held\":{" +
                        held + "},\"quota\":{" + quota +
                        "},\"descriptors\":" + std::to_string(descriptorsHeld(usage)) +
                        ",\"share\":{\"descriptors\":" + jsonCount(usage.descriptorShare) +
                        ",\"bytes\":" + jsonCount(usage.byteShare) + "}}");
    }
    return jsonList("users", items);
}

std::string changeLine(const ServiceChange& change, const Naming& naming) {
    return localTime(msOf(change.when)) + "  " + paddedKind(kindOf(change)) + "  " +
           shownName(change.name) + "  uid " + withName(change.uid, naming.user(change.uid)) +
           "  pid " + withName(change.pid, naming.command(change.pid)) + "\n";
}

std::string changeJson(const ServiceChange& change, const Naming& naming) {
    return std::string("{\"change\":\"") + kindOf(change) +
           "\",\"name\":" + jsonString(toUtf8(change.name)) +
           ",\"uid\":" + std::to_string(change.uid) +
           ",\"user\":" + jsonStringOrNull(naming.user(change.uid)) +
           ",\"pid\":" + std::to_string(change.pid) +
           ",\"command\":" + jsonStringOrNull(naming.command(change.pid)) +
           ",\"time\":" + jsonString(utcTime(msOf(change.when))) + "}\n";
}

// A count of lost notices has no time of its own, so the line is stamped with the caller's current
// time.
std::string missedLine(uint64_t missed, int64_t nowMs) {
    return localTime(nowMs) + "  " + paddedKind("missed") + "  " + std::to_string(missed) +
           " changes\n";
}

std::string missedJson(uint64_t missed) {
    return "{\"change\":\"missed\",\"count\":" + std::to_string(missed) + "}\n";
}

}  // namespace pontrel

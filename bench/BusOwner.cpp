// bus-owner: the other side of the comparison with the bus tools a user might pick instead of
// pontrel. On one connection to a private message bus it takes N names, PREFIX0000 and on, as
// svchost takes bench.s0000 and on, and answers every method call with its own arguments, as
// an echo service does. Built only for the benchmark, against libdbus.
//
//   bus-owner ADDRESS N PREFIX
//
// Writes "ready" on standard output once every name is its own, then serves until the bus
// goes away or a signal ends it.
#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The reply to a call: its basic arguments, in order (the benchmark sends an int32 and a
// string).
DBusMessage* echoOf(DBusMessage* call) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    if (reply == nullptr) return nullptr;
    DBusMessageIter in;
    DBusMessageIter out;
    dbus_message_iter_init_append(reply, &out);
    if (!dbus_message_iter_init(call, &in)) return reply;
    do {
        int type = dbus_message_iter_get_arg_type(&in);
        if (!dbus_type_is_basic(type)) continue;
        DBusBasicValue value;
        dbus_message_iter_get_basic(&in, &value);
        dbus_message_iter_append_basic(&out, type, &value);
    } while (dbus_message_iter_next(&in));
    return reply;
}

int fail(const char* what, DBusError* error) {
    std::fprintf(stderr, "bus-owner: %s: %s\n", what,
                 dbus_error_is_set(error) ? error->message : "failed");
    dbus_error_free(error);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc == 4 ? std::atoi(argv[2]) : 0;
    if (count < 1) {
        std::fprintf(stderr, "usage: bus-owner ADDRESS N PREFIX\n");
        return 2;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(argv[1], &error);
    if (bus == nullptr) return fail("cannot connect", &error);
    if (!dbus_bus_register(bus, &error)) return fail("cannot register", &error);
    for (int i = 0; i < count; i++) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%04d", i);
        std::string name = std::string(argv[3]) + suffix;
        int taken = dbus_bus_request_name(bus, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        if (taken != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return fail(name.c_str(), &error);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (dbus_connection_read_write(bus, -1)) {
        while (DBusMessage* message = dbus_connection_pop_message(bus)) {
            if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
                !dbus_message_get_no_reply(message)) {
                if (DBusMessage* reply = echoOf(message)) {
                    dbus_connection_send(bus, reply, nullptr);
                    dbus_message_unref(reply);
                }
            }
            dbus_message_unref(message);
        }
    }
    return 0;
}

// dbus-peer: the D-Bus side of the benchmark. Connects to the session bus named by
// DBUS_SESSION_BUS_ADDRESS, owns COUNT well-known names org.pontrel.bench.sNNNN and serves
// one method on /org/pontrel/bench: org.pontrel.bench.Echo.Echo(int32, string), which returns
// its two arguments. Prints "ready" once every name is owned, then serves until the bus or a
// signal ends it.
//
//   dbus-peer COUNT
#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char OBJECT_PATH[] = "/org/pontrel/bench";
constexpr char INTERFACE[] = "org.pontrel.bench.Echo";
constexpr char METHOD[] = "Echo";

// Takes exactly an int32 and then a string. If the call carries anything else,
// dbus_message_get_args fills error, and the caller gets an error reply with that error's name and
// message. The handler returns HANDLED either way, so libdbus sends no error reply of its own as
// well.
DBusHandlerResult replyToEcho(DBusConnection* connection, DBusMessage* call) {
    dbus_int32_t number = 0;
    const char* text = nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply;
    if (dbus_message_get_args(call, &error, DBUS_TYPE_INT32, &number, DBUS_TYPE_STRING, &text,
                              DBUS_TYPE_INVALID)) {
        reply = dbus_message_new_method_return(call);
        dbus_message_append_args(reply, DBUS_TYPE_INT32, &number, DBUS_TYPE_STRING, &text,
                                 DBUS_TYPE_INVALID);
    } else {
        reply = dbus_message_new_error(call, error.name, error.message);
        dbus_error_free(&error);
    }
    dbus_connection_send(connection, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

// Only calls to Echo on the Echo interface are answered. Any other message, introspection
// included, returns NOT_YET_HANDLED and is left to libdbus's default handling.
DBusHandlerResult handleMessage(DBusConnection* connection, DBusMessage* message, void*) {
    if (dbus_message_is_method_call(message, INTERFACE, METHOD)) {
        return replyToEcho(connection, message);
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

int fail(const char* what, DBusError* error) {
    std::fprintf(stderr, "dbus-peer: %s: %s\n", what, error->message ? error->message : "");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi returns 0 for a word that is not a number, so the check against 1 rejects such a word
    // as well.
    if (argc != 2 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: dbus-peer COUNT\n");
        return 2;
    }
    int count = std::atoi(argv[1]);
    DBusError error;
    dbus_error_init(&error);
    // dbus_bus_get returns the shared session connection, already registered with the bus, so no
    // separate registration call is needed before requesting names.
    DBusConnection* connection = dbus_bus_get(DBUS_BUS_SESSION, &error);
    if (!connection) return fail("cannot connect to the session bus", &error);

    // Only message_function is set, and the zeroed table leaves the unregister callback null. The
    // try_ form returns an error when the path is already registered, instead of aborting.
    DBusObjectPathVTable table{};
    table.message_function = handleMessage;
    if (!dbus_connection_try_register_object_path(connection, OBJECT_PATH, &table, nullptr,
                                                  &error)) {
        return fail("cannot register the object", &error);
    }
    // Names are numbered from 0 with four digits, so i = 7 gives org.pontrel.bench.s0007. Because
    // of DO_NOT_QUEUE, a name held elsewhere yields EXISTS at once, and the peer stops with status
    // 1 instead of waiting.
    for (int i = 0; i < count; i++) {
        char name[64];
        std::snprintf(name, sizeof(name), "org.pontrel.bench.s%04d", i);
        int result = dbus_bus_request_name(connection, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        if (result != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return fail(name, &error);
    }
    // The flush is needed because standard output to a pipe is fully buffered.
    std::printf("ready\n");
    std::fflush(stdout);
    // Blocks with no timeout and dispatches each message to handleMessage. The loop ends once the
    // connection is closed.
    while (dbus_connection_read_write_dispatch(connection, -1)) {
    }
    return 0;
}

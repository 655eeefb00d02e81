/*
 * Drives a Service subclass directly through sendTransaction to check how the runtime handles the
 * interface query code and interface tokens. ScriptedService answers the query itself only when
 * answerQuery is set; otherwise it returns NO_SUCH_CODE and leaves the runtime to answer. Code 1
 * replies 1 or 0 according to whether readInterfaceToken accepted the request's token.
 */
#include <gtest/gtest.h>
#include <pontrel/Service.h>

using namespace pontrel;

namespace {

// Answers the codes its test gives it, and says whether the token named its interface.
class ScriptedService : public pontrel::Service {
public:
    // The test expects this name both in the runtime's query answer and as the token
    // readInterfaceToken accepts.
    ScriptedService() : Service(String16("test.IScripted")) {}
    int32_t onTransact(uint32_t code, Parcel& data, Parcel* reply, uint32_t) override {
        switch (code) {
            case INTERFACE_QUERY_CODE:
                // Something written before NO_SUCH_CODE is not part of the runtime's answer.
                (void)reply->writeInt32(99);
                return answerQuery ? reply->writeString16(String16("own")) : NO_SUCH_CODE;
            case 1:
                // The token check's verdict is made a reply value so the test can read it.
                return reply->writeInt32(readInterfaceToken(data) ? 1 : 0);
            default:
                return NO_SUCH_CODE;
        }
    }
    bool answerQuery = false;
};

TEST(Service, InterfaceQueryIsTheServicesOrElseTheRuntimes) {
    for (bool own : {false, true}) {
        auto service = sp<ScriptedService>::make();
        service->answerQuery = own;
        Parcel reply;
        ASSERT_EQ(service->sendTransaction(INTERFACE_QUERY_CODE, Parcel(), &reply), STATUS_OK);
        // Only when the service answers does its 99 appear. Otherwise the reply holds just the
        // runtime's name.
        if (own) {
            EXPECT_EQ(reply.readInt32(), 99);
        }
        EXPECT_EQ(reply.readString16(), String16(own ? "own" : "test.IScripted"));
        // Either way, nothing is left unread in the reply.
        EXPECT_EQ(reply.dataPosition(), reply.dataSize());
    }
    // An unknown code comes back as NO_SUCH_CODE, here with a null reply.
    EXPECT_EQ(sp<ScriptedService>::make()->sendTransaction(7, Parcel(), nullptr), NO_SUCH_CODE);
}

TEST(Service, InterfaceTokenMustNameTheInterface) {
    struct Case {
        const char* token;  // null: no token at all
        int32_t accepted;
    };
    for (Case c :
         {Case{"test.IScripted", 1}, Case{"test.IOther", 0}, Case{"", 0}, Case{nullptr, 0}}) {
        Parcel data;
        if (c.token) {
            ASSERT_EQ(data.writeInterfaceToken(String16(c.token)), STATUS_OK);
        }
        Parcel reply;
        ASSERT_EQ(sp<ScriptedService>::make()->sendTransaction(1, data, &reply), STATUS_OK);
        EXPECT_EQ(reply.readInt32(), c.accepted) << (c.token ? c.token : "(none)");
    }
}

}  // namespace

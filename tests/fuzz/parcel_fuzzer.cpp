// An arbitrary parcel read every way there is, in an order the input chooses, then dumped.
// Input: descriptor count (byte), operation count (byte), operations (a byte each), then the
// parcel's data.
#include "Errors.h"
#include "FuzzSupport.h"
#include "Parcel.h"
#include "ParcelDescriptors.h"
#include "TextOutput.h"

using namespace pontrel;

namespace {

void readOnce(Parcel& parcel, uint8_t op) {
    size_t before = parcel.dataPosition();
    switch (op % 6) {
        case 0: {
            int32_t value = 0;
            int32_t status = parcel.readInt32(&value);
            require(status == STATUS_OK ? parcel.dataPosition() == before + 4
                                        : parcel.dataPosition() == before,
                    "readInt32 moves by one word, or not at all when it fails");
            break;
        }
        case 1:
            parcel.readInt32();
            break;
        case 2: {
            String16 text;
            int32_t status = parcel.readString16(&text);
            if (status == STATUS_OK) {
                // The length, the units and the terminator, padded to a word; padding cut
                // off by the end of the data is let go.
                size_t unpadded = 4 + (text.size() + 1) * 2;
                size_t used = (unpadded + 3) / 4 * 4;
                require(parcel.dataPosition() == before + used ||
                            (before + used > parcel.dataSize() &&
                             parcel.dataPosition() == before + unpadded),
                        "readString16 moves past exactly the string");
            } else {
                require(parcel.dataPosition() == before, "a failed readString16 stays put");
                require(text.empty(), "a failed readString16 leaves the string alone");
            }
            break;
        }
        case 3:
            parcel.readString16();
            break;
        case 4:
            // A descriptor taken here is closed with the reference it became.
            parcel.readStrongBinder();
            break;
        case 5:
            // Anywhere, including past the end.
            parcel.setDataPosition(static_cast<size_t>(op >> 3) * 4);
            break;
    }
    require(parcel.dataPosition() <= parcel.dataSize(), "the position stays within the data");
}

}  // namespace

void fuzzOneInput(InputReader& input) {
    size_t descriptors = input.byte() % 9;
    std::vector<uint8_t> ops = input.bytes(input.byte());
    std::vector<uint8_t> data = input.rest();
    {
        std::vector<UniqueFd> fds;
        for (size_t i = 0; i < descriptors; i++) fds.emplace_back(openDevNull());
        Parcel parcel;
        ParcelDescriptors::adopt(parcel, data, std::move(fds));
        for (uint8_t op : ops) readOnce(parcel, op);
        require(parcel.dataSize() == data.size(), "reading leaves the data as it was");

        UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        TextOutput out(devNull.get(), true);
        parcel.print(out, 0);
        out.flush();
    }
}

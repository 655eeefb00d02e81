// Marshals the typed words after a call's CODE into the send parcel.
#pragma once

#include <optional>
#include <string>

#include "Parcel.h"
#include "PlatformNames.h"
#include "RunState.h"

// Appends "i32 INT", "s16 STR", "null" and "intent key=value..." from optind on. On an
// argument error it writes the diagnostic, sets status 10 and usage wanted, and stops; what
// was appended before stays.
void encodeArguments(Parcel& data, int argc, char* const* argv, RunState& state);

// A present text as a String16, an absent one as the int32 -1.
void writeNullableString(Parcel& data, const std::optional<std::string>& text);

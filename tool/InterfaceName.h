// Asking an object which interface it speaks, and printing UTF-16 names.
#pragma once

#include "IBinder.h"
#include "PlatformNames.h"
#include "String16.h"
#include "String8.h"

// The interface name the object reports; empty when the reference is null or the query
// fails.
String16 queryInterfaceName(sp<IBinder> service);

// The text as UTF-8. Units 0 vanish; an unpaired surrogate becomes U+FFFD.
String8 narrowString16(const String16& text);

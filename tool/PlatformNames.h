// The platform's names as the tool writes them, without the namespace they live in.
#pragma once

#include "IBinder.h"
#include "Parcel.h"
#include "RefBase.h"
#include "ServiceManagerInterface.h"
#include "String16.h"
#include "String8.h"
#include "TextOutput.h"
#include "Vector.h"

using pontrel::aerr;
using pontrel::aout;
using pontrel::defaultServiceManager;
using pontrel::endl;
using pontrel::IBinder;
using pontrel::INTERFACE_QUERY_CODE;
using pontrel::Parcel;
using pontrel::ServiceManagerInterface;
using pontrel::sp;
using pontrel::String16;
using pontrel::String8;
using pontrel::TextOutput;
using pontrel::Vector;

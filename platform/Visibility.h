// What the runtime library lets out: the classes and functions marked PONTREL_API. The library
// is built with everything else hidden, so that none of its inside can clash with a program's
// own names, in the shared library or the static one.
#pragma once

#define PONTREL_API __attribute__((visibility("default")))
// A member of an exported class that stays inside all the same.
#define PONTREL_INSIDE __attribute__((visibility("hidden")))

// Names shown on a person's terminal: the controls in them written out, never obeyed.
#pragma once

#include "PlatformNames.h"
#include "String8.h"

// The text with every control visible: a C0 control or DEL as \xHH, a C1 control as \u00HH,
// a byte that is not part of UTF-8 as \xHH, and a backslash as \\ so that none of these can
// be forged; everything else as it is. HH are lower-case hexadecimal digits.
String8 escapeControls(const String8& text);

// The text as standard output takes it: escaped when that is a terminal, otherwise the very
// bytes, which scripts read.
String8 shownOnOutput(const String8& text);

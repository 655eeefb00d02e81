// Limits a daemon adjusts for itself.
#pragma once

// Raises the soft limit on open descriptors to the hard limit: every connection and every
// reference a daemon holds costs one.
void raiseDescriptorLimit();

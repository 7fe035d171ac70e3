// Exports.h - forced in front of every source of the library: the C interface
// keeps default visibility while everything else is compiled hidden.
#pragma once

#pragma GCC visibility push(default)
#include "device/korComm2.h"
#pragma GCC visibility pop

// frei0r.h declares the plug-in's functions without C linkage of its own.
#pragma once

extern "C" {
#include <frei0r.h>
}

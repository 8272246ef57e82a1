#pragma once

// Marks the C entry points that libcorvid.so exports; everything else is hidden.
#define CORVID_EXPORT extern "C" __attribute__((visibility("default")))

#pragma once

// Frees what the engine built on the heap for the process when the host sets the plug-in down
// for the last time; the lookup tables, the node-function registry and the worker pool stay.
// Never raises.
void free_engine_globals();

#pragma once

// The node families the engine is built with, handed to the node registry.

// Fills the node registry from the genotype engine's own nodes and every node family; the
// engine's start does it too (its step is registered beside the entry point).
void register_engine_nodes();

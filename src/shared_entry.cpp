// libcorvid.so takes its exports from the engine archive, linked whole; this unit holds nothing.

#pragma once

// Date and time this engine was compiled.
const char *corvid_build_date();

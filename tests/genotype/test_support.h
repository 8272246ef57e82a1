#pragma once

// The fixture of the genotype tests.

#include "support/message_recorder.h"

#include <string>
#include <vector>

#include "genotype/genotype.h"
#include "host/globals.h"

#include <gtest/gtest.h>

// A plug-in record made current, the engine tables set up, messages recorded; genotypes read
// through read() are freed at the end.
class GenotypeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    genotype *read(const char *text);
    // Index of the node of that name, -1 when none.
    static int index_of(const genotype *g, const char *name);
    static node *node_named(genotype *g, const char *name);
    // Runs f and returns the abort code it raised, 0 when none.
    template <class F> static int abort_code(F f);

    Globals gl;
    message_recorder rec;
    std::vector<genotype *> owned;
};

#include "runtime/abort.h"

template <class F> int GenotypeTest::abort_code(F f)
{
    try {
        f();
    } catch (const QuorvaneAbortException &e) {
        return e.code;
    }
    return 0;
}

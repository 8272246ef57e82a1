// Reading definitions into genotypes: forms, inputs, modifiers, assignments, expressions,
// combinations, and the refusals with their messages.

#include "genotype/custom_effects.h"
#include "genotype/defuns.h"
#include "genotype/genotype_state.h"
#include "genotype/params.h"
#include "host/globals.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using ReaderTest = GenotypeTest;

// These tests turn definition text into genotypes with the fixture's read() and then check the
// result: the nodes, the params, the flags and the messages that rec captured. The root, which
// holds dest, is always node 0. Function nodes come before the nodes of their arguments and link
// to them through indexes and through pointers. Constants are fixed point, with 1.0 stored as
// 4096. A read that is refused returns nullptr and records its messages at level 8. A read that
// only warns still returns a genotype.
TEST_F(ReaderTest, FallbackDefinitionGivesConstantRoot)
{
    genotype *g = read(NO_CUSTOM_DEFINITION);
    ASSERT_NE(g, nullptr) << rec.all();
    EXPECT_STREQ(g->name, "NoCustom");
    const node &root = g->nodes[0];
    EXPECT_EQ(root.kind, NODE_CONSTANT);
    EXPECT_EQ(root.elnum, 1);
    // Fixed point with 4096 per unit, so a zero constant is stored as 0.
    EXPECT_EQ(root.constant_val[0], 0);
    EXPECT_TRUE(root.node_flags & NODE_CONSTANT_P);
    EXPECT_STREQ(root.node_name, "dest");
    // No inputs: the alpha is set to one and the z mode marks the missing inputs.
    EXPECT_EQ(g->input_count, 0);
    EXPECT_EQ(g->rgba_mode, RGBA_MODE_ALPHA_ONE);
    EXPECT_EQ(g->z_mode, 2);
    // read() also makes the new genotype the global effect genotype, so later engine code sees the
    // one it just parsed.
    EXPECT_EQ(gl.effect_genotype, g);
    EXPECT_EQ(gl.temp_image_total, 0);
}

TEST_F(ReaderTest, NamesInputsAndBackground)
{
    // The underscore in the effect name becomes a space in g->name.
    genotype *g = read("(def_effect My_Blur (Source Background) dest = (+ Source Background))");
    ASSERT_NE(g, nullptr) << rec.all();
    EXPECT_STREQ(g->name, "My Blur");
    EXPECT_EQ(g->input_count, 2);
    EXPECT_STREQ(g->input_names[0], "Source");
    // The index points at "Background" in the input list. Here that is input 1, after Source.
    EXPECT_EQ(g->background_input, 1);
    EXPECT_EQ(g->rgba_mode, RGBA_MODE_DEFAULT);
    // A source input is read with 3 elements, as in an RGB image.
    EXPECT_EQ(g->input_elnums[0], 3);
    // Inputs are variables 3 and 4.
    const node &root = g->nodes[0];
    // Input i becomes variable 3 + i. Source is input 0 and gets 3, Background is input 1 and gets
    // 4.
    EXPECT_EQ(g->nodes[root.arg_index[0]].var_index, 3);
    EXPECT_EQ(g->nodes[root.arg_index[1]].var_index, 4);

    genotype *h = read("(define H (Background Src) dest = Src)");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->background_input, 0);  // "Background" first sets nothing
}

TEST_F(ReaderTest, InputCountIsCappedAtFour)
{
    // Only the first four of the five names are kept. "e" is dropped with a warning, and the
    // definition still reads.
    genotype *g = read("(define T (a b c d e) dest = (+ a d))");
    ASSERT_NE(g, nullptr) << rec.all();
    EXPECT_EQ(g->input_count, 4);
    EXPECT_STREQ(g->input_names[3], "d");
    EXPECT_TRUE(rec.has("*** T warning: too many input names.\n"));

    rec.clear();
    // The name that is too long still takes slot 0, with an empty name. So b stays input 1, and
    // its variable index is 3 + 1 = 4.
    genotype *h = read("(define T (abcdefghijkl b) dest = b)");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(rec.has("T, input name abcdefghijkl is too long. \n"));
    EXPECT_STREQ(h->input_names[0], "");
    EXPECT_STREQ(h->input_names[1], "b");
    // dest = b turns the root itself into b's variable node, so node 0 is checked directly.
    EXPECT_EQ(h->nodes[0].var_index, 4);
}

TEST_F(ReaderTest, ReferenceChainEndsWithTheCallAtTheRoot)
{
    // dest → a → b → the call. Each plain reference is folded away, so the * call itself becomes
    // node 0. It has 3 elements because src does.
    genotype *g = read("(define T (src) dest = a a = b b = (* src 0.5))");
    ASSERT_NE(g, nullptr) << rec.all();
    const node &root = g->nodes[0];
    EXPECT_EQ(root.kind, NODE_FUNCTION);
    EXPECT_STREQ(root.fun_info->name, "*");
    EXPECT_EQ(root.elnum, 3);
    // The chain's references are dropped (zeroed), without a warning.
    EXPECT_EQ(index_of(g, "a"), -1);
    EXPECT_EQ(rec.messages().size(), 0u) << rec.all();
    // Every function node stands before its arguments, and the links match the indexes.
    for (int i = 0; i < g->node_count; i++) {
        const node &n = g->nodes[i];
        if (n.kind != NODE_FUNCTION)
            continue;
        for (int j = 0; j < n.arg_number; j++) {
            EXPECT_GT(n.arg_index[j], i);
            EXPECT_EQ(n.arg_nodes[j], &g->nodes[n.arg_index[j]]);
            EXPECT_EQ(n.arg_values[j], g->nodes[n.arg_index[j]].constant_val);
        }
    }
}

TEST_F(ReaderTest, NumbersVectorsAndParams)
{
    // a, b and c are constant assignments. Each one becomes a param, so nparams is 3.
    genotype *g = read("(define T (src) dest = (+ (* src a) (+ c (element_of b 1))) a = -.5 b = [1 0.5] "
                       "c = [1 0 0])");
    ASSERT_NE(g, nullptr) << rec.all();
    node *a = node_named(g, "a");
    ASSERT_NE(a, nullptr);
    // -.5 with no leading digit still reads: -0.5 × 4096 = -2048.
    EXPECT_EQ(a->constant_val[0], -2048);
    node *b = node_named(g, "b");
    EXPECT_EQ(b->elnum, 2);
    EXPECT_EQ(b->constant_val[0], 4096);
    EXPECT_EQ(b->constant_val[1], 2048);
    // A two-element vector also repeats its second value in slot 3: 0.5 → 2048.
    EXPECT_EQ(b->constant_val[3], 2048);
    node *c = node_named(g, "c");
    // A three-element vector puts 1.0 (4096) in slot 3.
    EXPECT_EQ(c->constant_val[3], 4096);
    EXPECT_EQ(c->elnum, 3);
    ASSERT_EQ(g->nparams, 3);
    param *pb = node_param(g, b);
    ASSERT_NE(pb, nullptr);
    EXPECT_STREQ(pb->name, "b");
    EXPECT_EQ(pb->nchannels, 2);
    // b's param has one channel and one host param per element, and its value is given in floats.
    EXPECT_EQ(pb->host_param_count, 2);
    EXPECT_EQ(pb->default_value[1], 0.5f);
    EXPECT_EQ(node_param(g, a)->value[0], -0.5f);

    // The number rule: sign, digits with one point, exponent, trailing text ignored.
    struct { const char *text; int32_t fixed; } numbers[] = {
        {"1e2", 409600}, {"2.5.7", 10240}, {"3x", 12288}, {"0.0001220703125", 1}, {"-0.0001220703125", -1},
    };
    for (auto &n : numbers) {
        // A definition with no input list still reads.
        std::string def = std::string("(define N dest = ") + n.text + ")";
        genotype *h = read(def.c_str());
        ASSERT_NE(h, nullptr) << n.text << rec.all();
        // "1e2" is 100 × 4096 = 409600. "2.5.7" stops at the second point and gives 2.5 × 4096 =
        // 10240. "3x" stops at the x and gives 12288. 2^-13 is half a fixed unit and gives ±1, so
        // a half rounds away from zero.
        EXPECT_EQ(h->nodes[0].constant_val[0], n.fixed) << n.text;
    }
}

TEST_F(ReaderTest, RepeatedInputIsFetchedOnce)
{
    // _image appears twice but is fetched once. Only one variable node exists, and both uses share
    // its index.
    genotype *g = read("(define T (src) dest = (+ _image (* _image 2)))");
    ASSERT_NE(g, nullptr) << rec.all();
    int vars = 0;
    for (int i = 0; i < g->node_count; i++)
        if (g->nodes[i].kind == NODE_VARIABLE)
            vars++;
    EXPECT_EQ(vars, 1);
    const node &root = g->nodes[0];
    const node &mul = g->nodes[root.arg_index[1]];
    // Call nodes are named with an underscore in front of the function name.
    EXPECT_STREQ(mul.node_name, "_*");
    // The + and the * point at the same variable node.
    EXPECT_EQ(root.arg_index[0], mul.arg_index[0]);
}

TEST_F(ReaderTest, UnreferencedAssignmentIsWarnedAndZeroed)
{
    // u is never referenced. It is reported and then dropped, so index_of finds no node for it.
    genotype *g = read("(define T (src) dest = src u = (+ src 1))");
    ASSERT_NE(g, nullptr) << rec.all();
    EXPECT_TRUE(rec.has("*** Warning: in T, 'u' is not referenced.")) << rec.all();
    EXPECT_EQ(index_of(g, "u"), -1);
    // A param marked ignore keeps its node quietly.
    rec.clear();
    // The list after k = 2 holds param modifiers for k. With ignore, k's node stays and nothing is
    // reported.
    genotype *h = read("(define T (src) dest = src k = 2 (ignore))");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(rec.messages().size(), 0u) << rec.all();
    EXPECT_NE(index_of(h, "k"), -1);
}

// Combinations are chosen by the arguments' element counts, the earliest registered first.
int body_a_calls, body_b_calls, body_c_calls;
void body_a(node *) { body_a_calls++; }
void body_b(node *) { body_b_calls++; }
void body_c(node *) { body_c_calls++; }

TEST_F(ReaderTest, CombinationChoiceByElementCounts)
{
    // Each combination gives {argument element counts}, the result's element count, and a body.
    // The first combination whose counts all match is the one chosen.
    register_node_decl({.name = "pick", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
                        .args = {{"first", 0}, {"second", 0}},
                        .combos = {{{1, 1}, 1, body_a},
                                   {{4, 3}, 4, body_b},
                                   {{4, 3}, 2, body_c}}});  // same arguments: never chosen
    // The vectors have 4 and 3 elements, so they match the second combination. The call gets
    // body_b and 4 elements.
    genotype *g = read("(define T dest = (pick [1 2 3 4] [1 2 3]))");
    ASSERT_NE(g, nullptr) << rec.all();
    EXPECT_EQ(g->nodes[0].eval_fun, &body_b);
    EXPECT_EQ(g->nodes[0].combo_fun, &body_b);
    EXPECT_EQ(g->nodes[0].elnum, 4);
    // Two scalars match the first combination, {1, 1}.
    genotype *h = read("(define T dest = (pick 1 2))");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->nodes[0].eval_fun, &body_a);

    // `+` with 4 and 3 elements takes its 4<-4,3 combination (code 0x2F); 2 with 3 has none.
    fun_info *plus = find_fun_info("+");
    // Code for 4 ← 4,3: (4-1) | (4-1)<<2 | (3-1)<<4 = 3 + 12 + 32 = 0x2F.
    ASSERT_EQ(plus->combo_codes[11], 0x2Fu);
    // Putting body_c into slot 11 shows which slot the reader picks.
    plus->combo_funs[11] = body_c;
    // (v4 x y x y) has 4 elements and src has 3, which picks slot 11.
    genotype *p = read("(define T (src) dest = (+ (v4 x y x y) src))");
    ASSERT_NE(p, nullptr) << rec.all();
    EXPECT_EQ(p->nodes[0].elnum, 4);
    EXPECT_EQ(p->nodes[0].eval_fun, &body_c);
    rec.clear();
    // xy has 2 elements and src has 3. + has no such combination, so the whole definition is
    // refused. Both the argument counts and the node with its bad combination are reported.
    EXPECT_EQ(read("(define T (src) dest = (* (+ xy src) 1))"), nullptr);
    EXPECT_TRUE(rec.has("+ arg elnums: value has 2, offset has 3.\n")) << rec.all();
    EXPECT_TRUE(rec.has("In T: _+ has an invalid combo of arg types.")) << rec.all();

    // An image node computes images and is read back line by line.
    const fun_info *blur = find_fun_info("blur");
    // blur has one image per element, so a 3-element src gives image_count 3.
    genotype *b = read("(define T (src) dest = (blur src 1 1 1 1))");
    ASSERT_NE(b, nullptr) << rec.all();
    // The image body computes the images. eval_fun then hands out their lines.
    EXPECT_EQ(b->nodes[0].image_fun, blur->combo_funs[0]);
    EXPECT_EQ(b->nodes[0].eval_fun, &fetch_image_node_line);
    EXPECT_EQ(b->nodes[0].image_count, 3);
    // blur's own-arguments flag reaches the genotype. Its argument is an input, so the
    // input-dependent flag is also set.
    EXPECT_TRUE(b->flags_a & GFA_OWN_ARGUMENTS);
    EXPECT_TRUE(b->flags_c & GFC_INPUT_DEPENDENT_OWN_ARGS);
}

TEST_F(ReaderTest, ModifiersSetFlagsAndMasks)
{
    // This one list sets many modifiers at once. luma_alpha_ok comes with rgba_ok here, so it
    // gives no warning.
    genotype *g = read("(define T (a b c) (rgba_ok luma_alpha_ok rgba_ok_for_input 2 rgba_ok_for_input 1 "
                       "default_input_self 1 background_input 2 z min mask_rgba share_all effect_popup_name One "
                       "effect_popup_name Two cache_alt_frames) dest = a)");
    ASSERT_NE(g, nullptr) << rec.all();
    EXPECT_EQ(rec.messages().size(), 0u) << rec.all();
    EXPECT_EQ(g->rgba_mode, RGBA_MODE_OK);
    // Inputs 2 and 1 give bits (1<<2) | (1<<1) = 0x06.
    EXPECT_EQ(g->rgba_ok_inputs, 0x06);
    EXPECT_EQ(g->default_self_inputs, 0x02);
    EXPECT_EQ(g->background_input, 2);
    // The list has no mask_input, yet mask_input ends at 2.
    EXPECT_EQ(g->mask_input, 2);
    EXPECT_EQ(g->z_mode, 3);
    EXPECT_EQ(g->flags_b, GFB_MASK_COLOR | GFB_MASK_RGBA);
    EXPECT_EQ(g->flags_a, GFA_SHARE_ALL | GFA_LUMA_ALPHA_OK);
    EXPECT_EQ(g->flags_c, GFC_CACHE_ALT_FRAMES);
    // effect_popup_name is given twice, and the later value is kept.
    EXPECT_STREQ(g->effect_popup_name, "Two");

    // An empty modifier list keeps the default RGBA mode and z_mode 0.
    genotype *d = read("(define T (a) () dest = a)");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->rgba_mode, RGBA_MODE_DEFAULT);
    EXPECT_EQ(d->z_mode, 0);
}

// Each malformed definition fails (or warns) with its exact message.
TEST_F(ReaderTest, MalformedDefinitionsReportTheirMessages)
{
    // reads is true where the definition still gives a genotype despite the message, as warnings
    // do. A null message checks only whether the definition reads.
    struct {
        const char *text;
        const char *message;
        bool reads;
    } cases[] = {
        {"(define T dest = 1 dest = 2)", "In T: 'dest' is assigned more than once (type 1).", false},
        {"(define T dest = a a = 1 a = 2)", "In T: 'a' is assigned more than once (type 1).", false},
        {"(define T dest = a a = 3)", nullptr, true},
        {"(define T dest = (+ 1))", "In T: + has too few args: 1, needs 2.", false},
        {"(define T dest = (+ 1 2 3))", "In T: + has too many args with '3', needs 2.", false},
        {"(define T dest = (nosuch 1))", "In T node 0: unknown function 'nosuch'", false},
        {"(define T dest = (ABS 1))", "In T node 0: unknown function 'ABS'", false},
        {"(define T dest = (static 1))", "In T: static has too many args with '1', needs 0.", false},
        {"(define T dest = [])", "In T: a vector has 0 elements.", false},
        {"(define T dest = [1 2 3 4 5])", "In T: a vector has > 4 elements.", false},
        {"(define T dest = [1 x])", "In T: non number 'x' in a vector, (use v2, v3, or v4 function).", false},
        {"(define T dest = )", "In T: expected an expression after 'dest =' but got ')'.", false},
        {"(define T x = 1)", "In T: 'x' should not be assigned.", false},
        {"(define T _clip2 = 1)", "In T: '_clip2' should not be assigned.", false},
        {"(define T 3d = 1)", "In T: '3d' should not be assigned.", false},
        {"(define T (src) src = 1)", "In T: 'src' should not be assigned.", false},
        {"(define T dest = a)", "In T: the variable 'a' is not assigned.", false},
        {"(define T dest = a a = b b = a)", "In T: cyclic variable references!", false},
        {"(define T dest = (+ a 1) a = (+ a 1))", "In T: cyclic variable references!", false},
        {"(define T dest = dest)", "In T: 'dest' can not be referenced.", false},
        {"(define T dest = =)", "In T: expected an expression but got '='.", false},
        {"(define T dest 1)", "In T: expected 'dest =' but got 'dest 1'.", false},
        {"(define T dest", "In T: expected 'dest =' but got eof.", false},
        {"(define T () () = 1)", "In T: expected variable name or ')' but got =.", false},
        {"(define T dest = 1", "Eof reading genotype assignment.", false},
        {"(define T #ref other dest = 1)", "goto_def: no all_defs_table! \n", false},
        {"(define T () (frobnicate) dest = 1)", "\n*** Warning: T unknown genotype modifier: frobnicate \n", true},
        {"(define T () (z max) dest = 1)", "\n*** Warning: T unknown z mode: max \n", true},
        {"(define T () (luma_alpha_ok) dest = 1)", "\n*** Warning: T has luma_alpha but not rgba_ok. \n", true},
        {"(define T () (copy_alpha_z x) dest = 1)", "For T non-number following copy_alpha_z: 'x'.", false},
        {"(define T () (effect_popup_name", "EOF while reading effect_popup_name", false},
        {"(define T () (rgba_ok_for_input 9) dest = 1)",
         "For T input number following rgba_ok_for_input out of range (0 to 3): '9'.", false},
        {"(define T () (mask_input -1) dest = 1)",
         "For T input number following mask_input out of range (0 to 3): '-1'.", false},
        {"(define T () (default_input_none 40) dest = 1)",
         "For T input number following default_input_none out of range (0 to 3): '40'.", false},
        {"(define T dest = k k = 1 (min q))", "For T bad min bound: 'q'.", false},
        {"(define T dest = k k = 1 (max *))", "For T non-number max bound: '*'.", false},
        {"(define T dest = k k = 1 (bogus))", "For T k got 'bogus', expected min, max, step, popup, color...", false},
        {"(define T dest = k k = 1 (id x))", "For T bad id value: 'x'.", false},
        {"(define T dest = k k = 1 (group_start g))", "Unclosed param group g (index 0) in T\n", false},
        {"(define T dest = k k = 1 (group_end g))", "T k group_end without group_start", true},
        {"(define T dest = k k = [1 2] (widget rect wenable x))",
         "Syntax error reading widget  enable in T.k: bad number\n", false},
    };
    for (auto &c : cases) {
        rec.clear();
        genotype *g = read(c.text);
        // Refused definitions must return nullptr. Warned ones must still return a genotype.
        EXPECT_EQ(g != nullptr, c.reads) << c.text << "\n" << rec.all();
        if (c.message) {
            EXPECT_TRUE(rec.has(c.message)) << c.text << "\n" << rec.all();
        }
        for (auto &m : rec.messages()) {
            // For a refused definition, its exact message must be recorded at level 8.
            if (c.message && m.text == c.message && !c.reads) {
                EXPECT_EQ(m.level, 8) << c.text;
            }
        }
    }
}

TEST_F(ReaderTest, IfNodesAreNumberedUpToTwenty)
{
    // Nests 21 (+ (if+ 1 src src) …) levels, one more than can be numbered.
    std::string def = "(define T (src) dest = ";
    for (int i = 0; i < 21; i++)
        def += "(+ (if+ 1 src src) ";
    def += "src";
    for (int i = 0; i < 21; i++)
        def += ")";
    def += ")";
    genotype *g = read(def.c_str());
    ASSERT_NE(g, nullptr) << rec.all();
    EXPECT_TRUE(rec.has("T has 21 'if' funs, expected < 20. \n")) << rec.all();
    int with_kind = 0, without = 0;
    uint32_t seen = 0;
    for (int i = 0; i < g->node_count; i++) {
        const node &n = g->nodes[i];
        if (n.kind != NODE_FUNCTION || std::strcmp(n.fun_info->name, "if+") != 0)
            continue;
        // Numbered if nodes have if_kind 2 and an index. The one past the limit gets if_kind -1
        // and no number.
        if (n.if_kind == 2) {
            with_kind++;
            seen |= 1u << n.if_index;
        } else {
            EXPECT_EQ(n.if_kind, -1);
            without++;
        }
    }
    EXPECT_EQ(with_kind, 20);
    EXPECT_EQ(without, 1);
    EXPECT_EQ(seen, 0xFFFFFu);  // bits 0..19, all 32-bit masks
}

TEST_F(ReaderTest, GrowingTheNodeArrayKeepsLinks)
{
    // a0 … a40 form a chain of 40 + calls that ends at src. That is enough nodes to test that
    // links survive the node array growing.
    std::string def = "(define T (src) dest = a0 ";
    for (int i = 0; i < 40; i++)
        def += "a" + std::to_string(i) + " = (+ a" + std::to_string(i + 1) + " 1) ";
    def += "a40 = src)";
    genotype *g = read(def.c_str());
    ASSERT_NE(g, nullptr) << rec.all();
    int calls = 0;
    for (int i = 0; i < g->node_count; i++) {
        const node &n = g->nodes[i];
        if (n.kind != NODE_FUNCTION)
            continue;
        calls++;
        for (int j = 0; j < n.arg_number; j++) {
            // Argument pointers and argument line pointers must still point into the final node
            // array.
            EXPECT_EQ(n.arg_nodes[j], &g->nodes[n.arg_index[j]]);
            EXPECT_EQ(n.arg_lines[j], g->nodes[n.arg_index[j]].line);
        }
        // Each call's line pointers must point at its own constant values.
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(n.line[c], &n.constant_val[c]);
    }
    EXPECT_EQ(calls, 40);
    // The chain ends at src, so each + and the root have 3 elements.
    EXPECT_EQ(g->nodes[0].elnum, 3);
}

TEST_F(ReaderTest, NodeCountIsBounded)
{
    // One node for dest plus two per nested + gives 1 + 2 × 2100 = 4201 nodes. That is over the
    // 4096 limit, so the definition is refused.
    std::string def = "(define T dest = ";
    for (int i = 0; i < 2100; i++)
        def += "(+ 1 ";
    def += "1";
    for (int i = 0; i < 2100; i++)
        def += ")";
    def += ")";
    EXPECT_EQ(read(def.c_str()), nullptr);
    EXPECT_TRUE(rec.has("In T: too many nodes (more than 4096).")) << rec.messages().size();
}

// 4096 nodes are read and 4097 refused, however much spare room the node array's growth left:
// one node per assignment and per call argument, a name first met as an argument taking that
// argument's node.
TEST_F(ReaderTest, NodeLimitIsExact)
{
    // Builds depth nested (+ … k) calls around 1. Each level adds two argument nodes. The text in
    // before and after goes ahead of dest and after the expression.
    auto nested = [](int depth, const std::string &before, const std::string &after) {
        std::string def = "(define T " + before + " dest = ";
        for (int i = 0; i < depth; i++)
            def += "(+ ";
        def += "1";
        for (int i = 0; i < depth; i++)
            def += " k)";
        return def + " " + after + ")";
    };
    struct row {
        std::string def;
        int nodes;   // 0: refused
    };
    // The nodes column is the count expected from read(). 0 means the definition must be refused
    // with the node-limit message.
    const row rows[] = {
        {nested(2047, "k = 1", ""), 4096},          // dest, k, 2 x 2047 arguments
        {nested(2048, "k = 1", ""), 0},             // 4098
        {nested(2047, "", "k = j j = 1"), 4096},    // k is its first argument's node; j one more
        {nested(2047, "j = 1 k = j", ""), 0},       // 4097: k assigned above its use
        {nested(2048, "", "k = 1"), 0},             // 4097
    };
    for (const row &r : rows) {
        rec.clear();
        genotype *g = read(r.def.c_str());
        // Only the first 40 characters go into the trace, so a failure shows which row it was
        // without printing thousands of characters.
        SCOPED_TRACE(r.def.substr(0, 40));
        if (r.nodes == 0) {
            EXPECT_EQ(g, nullptr);
            EXPECT_TRUE(rec.has("In T: too many nodes (more than 4096).")) << rec.all();
        } else {
            ASSERT_NE(g, nullptr) << rec.all();
            EXPECT_EQ(g->node_count, r.nodes);
        }
    }
}

}  // namespace

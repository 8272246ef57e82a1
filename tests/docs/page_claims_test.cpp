// What the language page states about layer inputs, about plug-ins of several effects (the effect
// the inputs choose, sharing, which control a --param name sets), about output borders, about its
// limits, about qhost's exit statuses, about a colour control's bytes and a blur's last 1/4096
// (and the node reference about a wrapping division and the spread of a blurred edge), run as the
// pages say through the command-line host. Each claim quotes the words it checks: a change to a page or to
// the engine that parts them fails here.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_environment.h"
#include "support/parallel_runs.h"
#include "support/qhost_batch.h"

namespace {

namespace fs = std::filesystem;

// Created while the test program starts, before any test runs. Its made.root is the one folder
// under which the claims, the README claims, the blurred edges and the long install each keep
// their files in a subfolder of their own.
engine_environment *const env_record = add_data_folder_environment("corvid-docs-claims");

// The page's text with every run of blanks and line ends as one blank, so that a quotation does
// not depend on where the page's lines break.
std::string flowed(const std::string &text)
{
    std::string out;
    // Only spaces and line feeds count as blanks: a tab or a carriage return is copied as it is.
    // Leading blanks are dropped and a trailing run leaves one space, so "a\n  b\n" becomes "a b
    // ". Both the page and every quotation pass through here, so a quotation may break its lines
    // where the page does not.
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    return out;
}

// An effect that draws its value grey, opaque: the picture's red is value x 255.
std::string grey(const char *name, const std::string &controls, const std::string &value,
                 const char *modifiers = "set_alpha_to_one", const char *inputs = "Source")
{
    // Gives "(define NAME (INPUTS) (MODIFIERS)", then the control lines pasted as they are, then "
    // dest = (v3 V V V))". Each control line must therefore bring its own indent and line end.
    // grey("Q_A", "  gain = 1\n", "gain") is a Q_A taking Source whose three colour elements all
    // read gain.
    return std::string("(define ") + name + " (" + inputs + ") (" + modifiers + ")\n" + controls + "  dest = (v3 " +
           value + " " + value + " " + value + "))\n";
}

// Repeats s n times. For n of 0 or less the result is empty, which leaves nest's inner alone at
// depth 0.
std::string times(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

// `arg` added to `inner` by n calls, each around the next.
std::string nest(int n, const std::string &inner, const std::string &arg)
{
    // nest(2, "Source", "x") gives "(+ (+ Source x) x)". All the opening calls come first and each
    // closing " x)" closes the innermost open one, so depth n is n calls of + with arg as each
    // one's second argument.
    return times("(+ ", n) + inner + times(" " + arg + ")", n);
}

// `dest` adding `arg` to Source n calls deep, with lines before and after it.
std::string nested(int n, const std::string &arg, const std::string &before = "", const std::string &after = "")
{
    // The before lines go between the define line and dest, and the after lines between dest and
    // the closing parenthesis. The limit rows use this to put an assignment of k1 above or below
    // its first use in a 2047-deep nest, and expect only the first to be read.
    return "(define Q_N (Source) (rgba_ok)\n" + before + "  dest = " + nest(n, "Source", arg) + "\n" + after + ")\n";
}

// `dest` adding to a blur `outside` calls deep, the blur's image adding to Source `inside` deep.
std::string blurred(int outside, int inside)
{
    // After the define line, blurred(1, 1) gives "  dest = (+ (blur (+ Source 0.001) 0.1 0 1 0)
    // 0.001))". The rows expect 199 calls on each side to render and 200 outside with 1 inside to
    // overflow. This overload takes two ints; a call with a string picks the one-argument blurred
    // further down.
    return "(define Q_N (Source) (rgba_ok)\n  dest = " +
           nest(outside, "(blur " + nest(inside, "Source", "0.001") + " 0.1 0 1 0)", "0.001") + ")\n";
}

// A chain of n links, a1 = (+ Source 0.001) ... aN; written with dest last, or with dest first and
// each link above the one it uses.
std::string chain(int n, bool dest_first)
{
    // links[i] holds link i + 1. For n = 3 the list is a1 = (+ Source 0.001), a2 = (+ a1 0.001),
    // a3 = (+ a2 0.001), and dest reads a3.
    std::vector<std::string> links{"  a1 = (+ Source 0.001)\n"};
    for (int i = 2; i <= n; i++)
        links.push_back("  a" + std::to_string(i) + " = (+ a" + std::to_string(i - 1) + " 0.001)\n");
    const std::string dest = "  dest = a" + std::to_string(n) + "\n";
    std::string body;
    if (dest_first) {
        body = dest;
        // Walked from the end, so for n = 3 the body is dest, a3, a2, a1: every name is used on a
        // line above the one that assigns it. The rows expect dest-last chains to be read up to
        // 540 links and refused as unorderable at 541. Dest-first chains are read up to 2047 links
        // and refused at 2048 by the node count.
        for (size_t i = links.size(); i-- > 0;)
            body += links[i];
    } else {
        for (const std::string &l : links)
            body += l;
        body += dest;
    }
    return "(define Q_C (Source) (rgba_ok)\n" + body + ")\n";
}

// n controls, all read.
std::string controls(int n)
{
    std::string body, sum = "k1";
    // k1 to kn are each 0.001, and dest sums them nested to the left: controls(3) gives "(+ Source
    // (+ (+ k1 k2) k3))". Every control is read, so none is reported unreferenced, and the rows
    // expect 90 to be read and 91 refused.
    for (int i = 1; i <= n; i++)
        body += "  k" + std::to_string(i) + " = 0.001\n";
    for (int i = 2; i <= n; i++)
        sum = "(+ " + sum + " k" + std::to_string(i) + ")";
    return "(define Q_K (Source) (rgba_ok)\n" + body + "  dest = (+ Source " + sum + "))\n";
}

// One claim row, built by aggregate initialisation in field order. A row that stops after not_said
// keeps red and width at -1, plugin "0" and exact_red false, so only the presence or absence of
// its picture is checked. A row that sets plugin or exact_red must also write out red and width,
// as -1 where they go unchecked.
struct claim {
    std::vector<std::string> page;          // words of the language page or the node reference
    std::vector<std::string> definitions;   // one file each, in this order
    std::string command;                    // "params", "render" or "widgets", and options after the files,
                                            // where a picture's name (pictures()) stands for its file
    int status;                             // qhost's exit status
    // Searched as written, not flowed, in standard output followed by standard error. Line ends
    // and doubled blanks in a message therefore count, and which of the two streams carries it
    // does not.
    std::vector<std::string> said;          // each on standard output or error
    std::vector<std::string> not_said;      // none of these
    // The centre is the pixel at half the width and half the height, by whole-number division. A
    // grey value V draws V × 255, so 0.25 is expected as 64 (63.75) and accepted from 63 to 65
    // unless exact_red is set.
    int red = -1;                           // render: the red (0-255) of the picture's centre, or -1
    int width = -1;                         // render: the picture's width, or -1
    // The default "0" makes the first definition 0.def, which is why the shared-parameter row
    // expects "Too many shared params in 0". Rows naming Q_MatteOps, Q_Matte, Q_Mask or Blurs
    // check input rules that the rows expect to go by the plug-in's name.
    std::string plugin = "0";               // the first file's name, which qhost names the plug-in after
    bool exact_red = false;                 // render: the red must be `red` itself, not within 1 of it
};

// Q_A's gain is plain at 1 and Q_B's is marked shared at 0.25. The rows built on this pair expect
// Gain to be published at 0.25 and Q_A to draw red 64 (0.25 × 255 = 63.75), or 128 with --param
// Gain=0.5. Where Q_B has share_all in place of its mark, effect 2 is expected to draw 255 from
// Q_A's 1.
const std::string shared_a = grey("Q_A", "  gain = 1\n", "gain");
const std::string shared_b = grey("Q_B", "  gain = 0.25 (shared)\n", "gain");
// Matched as one substring of what qhost said, so the line end after "channel 0:" and the
// two-space indents must be exactly as printed. The effect shows as "Q A", its underscore turned
// into a blank. old is the holder Q_B's 0.25 and new is Q_A's 1. The render row expects this text
// with exit status 0, since the message does not count towards status 3.
const std::string default_mismatch = "ERROR: Q A: checking vals: mismatch in shared param default val, channel 0:\n"
                                     "  old gain: default[0]=0.25\n  new gain: default[0]=1\n";

std::string type_mismatch(const char *label, const char *old_line, const char *new_line)
{
    // The page says this message is printed twice, so the expected text is two copies back to
    // back, and a single print would not match. As in the default case, old is the holder Q_B's
    // line and new is Q_A's: for the nchannels row, Q_B's single gain is "1 ch" and Q_A's [1 1] is
    // "2 ch".
    const std::string once = std::string("ERROR: checking Q A: mismatch in shared param \"gain\" (") + label +
                             " doesn't match):\n  old: " + old_line + "\n  new: " + new_line + "\n";
    return once + once;
}

std::string range_mismatch(const char *label, const char *old_value, const char *new_value)
{
    // Gives one label line, then the holder's value as old and Q_A's as new. For gain_pair("1 (max
    // 10)", "1 (shared)") the row expects "slider max" with old 1e+06, the top that Q_B's
    // definition leaves open, and new 10.
    return std::string("ERROR: Q A vals: mismatch in shared param ") + label + ":\n  old gain: " + old_value +
           "\n  new gain: " + new_value + "\n";
}

// A control named `gain` in Q_A as written, shared by Q_B's as written.
std::vector<std::string> gain_pair(const std::string &a, const std::string &b, const char *value = "gain")
{
    // Q_A draws value, which defaults to its gain. Where the row gives gain two elements, value is
    // "(ave_element gain)" instead. Q_B always draws its own gain.
    return {grey("Q_A", "  gain = " + a + "\n", value), grey("Q_B", "  gain = " + b + "\n", "gain")};
}

// centre and radius are bound to the two parts of one center_radius widget, and amount and
// soft_borders sit in the group Look. dest reads all four, so none is reported unreferenced. The
// row whose profile shows groups expects the group lines, Show_Centre and Soft_Borders; the other
// params row expects none of Soft_Borders, Show_ or group_start.
const std::string widgets_def = "(define Q_P (Source) (rgba_ok)\n"
                                "  amount = 0.5 (group_start Look)\n"
                                "  soft_borders = 1 (group_end Look)\n"
                                "  centre = [360 243] (screen widget center_radius.center)\n"
                                "  radius = 0.35 (widget center_radius.radius)\n"
                                "  dest = (* Source (+ (+ amount soft_borders) (+ radius (ave_element centre)))))\n";

// A plug-in of Q_Red, grey 0.25 over (Source), and Q_Green, the red of its Matte over (Source Matte).
const std::vector<std::string> red_green = {grey("Q_Red", "", "0.25"),
                                            grey("Q_Green", "", "(element_of Matte 0)", "set_alpha_to_one",
                                                 "Source Matte")};
// The language page's two forms of Q_V.
const std::vector<std::string> forms = {grey("Q_V", "", "0.25"),
                                        grey("Q_V", "", "0.75", "set_alpha_to_one", "Source Matte")};

// Q_B's later form names its first control otherwise than its first form.
const std::vector<std::string> forms_of_other_controls = {
    grey("Q_A", "  gain = 0.5\n", "gain"), grey("Q_B", "  zz = 0.3\n", "zz"),
    grey("Q_B", "  gain = 0.25\n", "gain", "set_alpha_to_one", "Source Matte")};
// Q_B's later form has a control past its first form's.
const std::vector<std::string> forms_past_the_first = {
    grey("Q_A", "  k = 1\n", "k"), grey("Q_B", "  a = 0.25\n", "a"),
    grey("Q_B", "  a = 0.25\n  gain = 0.5\n", "gain", "set_alpha_to_one", "Source Matte")};
// Q_B's later forms hold Q_A's shared gain past their first form's controls, one marking it.
const std::vector<std::string> forms_sharing_past_the_first = {
    grey("Q_A", "  gain = 1 (shared)\n", "gain"), grey("Q_B", "  a = 0.25\n", "a"),
    grey("Q_B", "  a = 0.25\n  gain = 0.5 (shared)\n", "gain", "set_alpha_to_one", "Source Matte"),
    grey("Q_B", "  a = 0.25\n  gain = 0.5\n", "gain", "set_alpha_to_one", "Source Matte Key")};

// Two effects sharing a control whose name has n characters: 1 in Q_A, 0.25 in Q_B.
std::vector<std::string> named_alike(int n)
{
    // n copies of the letter l. With 64, one past the limit the rows quote, effect 2 is expected
    // to keep its own 0.25 and draw 64. With 63 the name is shared, and effect 2 draws Q_A's 1 as
    // 255.
    const std::string name(size_t(n), 'l');
    return {grey("Q_A", "  " + name + " = 1 (shared)\n", name), grey("Q_B", "  " + name + " = 0.25 (shared)\n", name)};
}

// An effect of n controls PREFIX1 ... PREFIXn, all read, sharing every name.
std::string shared_controls(const char *name, const std::string &prefix, int n)
{
    std::string body, sum = prefix + "1";
    // Every control is read, so none is unreferenced, and share_all shares each name without a
    // mark. Two of these with 60 controls make 120 names. a1 to a60 and b1 to b40 are the first
    // 100, so the row expects the complaint for b41 as number 101 and none for b40.
    for (int i = 1; i <= n; i++)
        body += "  " + prefix + std::to_string(i) + " = 0.001\n";
    for (int i = 2; i <= n; i++)
        sum = "(+ " + sum + " " + prefix + std::to_string(i) + ")";
    return grey(name, body, sum, "set_alpha_to_one share_all");
}

// A later effect's own controls, and a shared name that only later effects have.
const std::vector<std::string> later_own = {
    grey("Q_A", "  k = 0.5\n", "k"),
    grey("Q_B", "  levels = 3.6 (int)\n  mode = 1 (popup x y z)\n  gain = 0.5 (shared)\n",
         "(* (+ levels (+ mode gain)) 0.01)"),
    grey("Q_C", "  gain = 0.25 (shared)\n", "gain")};

// Effect 1 reads its `percent` gain as a hundredth; a later plain slider holds the name.
const std::string percent_a = grey("Q_A", "  gain = 50 (percent)\n", "(* gain 0.01)");
// When alone, Q_A reads its percent gain of 50 as 0.5 and draws 0.005, red 1 (1.275). Beside this
// plain slider holding the same name it receives 50 and draws 0.5, red 128 (127.5), and the rows
// expect no mismatch line either way.
const std::string plain_b = grey("Q_B", "  gain = 50 (slider_range 0 100 max 100 shared)\n", "(* gain 0.01)");
// 45 degrees draws 0.725, -45 draws 0.275.
std::string turning(const char *name, const char *control)
{
    // 0.725 is red 185 (184.9) and 0.275 is red 70 (70.1); the rows expect 184 and 71, each within
    // 1. Alone, Q_A's angle of 45 draws 71, so it receives -45; shared with Q_B's slider it draws
    // 184, so it receives 45.
    return grey(name, std::string("  turn = ") + control + "\n", "(+ 0.5 (* turn 0.005))");
}

// A colour control that dest does not read, with more options in its list.
std::string with_tint(const char *options)
{
    // options lands inside the colour's clause, so it needs its leading blank: with_tint("
    // ignore") gives "(color ignore)". dest reads only gain, so without ignore the row expects
    // "'tint' is not referenced." and with ignore no such line.
    return std::string("(define Q_N (Source) (rgba_ok)\n  gain = 0.5\n  tint = [1 0.5 0.2] (color") + options +
           ")\n  dest = (* Source gain))\n";
}

// Effect `name` of two forms whose control `control` is `first` in the form taking Source and
// `later` in the one taking Source, Matte: the page says (`words`) that the later form is refused
// with the engine's message, which names the two `kinds` and which the page quotes as well.
claim kind_mismatch(const char *words, const char *name, const char *control, const char *first, const char *later,
                    const char *value, const char *kinds)
{
    // Effect names are shown with each underscore as a blank, "Q_K" as "Q K", and the expected
    // message repeats the name as "Q K(Q K)". The row renders with --param Matte=MATTE so that the
    // form taking Matte is the one picked, and expects it refused with status 1. The page must
    // hold both the words and the whole message.
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '_', ' ');
    const std::string said = shown + "(" + shown +
                             "): param 0 kind mismatch in effects which should only differ in optional inputs: " +
                             control + " is " + kinds;
    // Fields in claim's order: quotations, definitions, command, status, said, not_said. red and
    // the rest keep their defaults, so no colour is checked, only that the placeholder was not
    // replaced by a picture.
    return {{words, said},
            {grey(name, std::string("  ") + control + " = " + first + "\n", value),
             grey(name, std::string("  ") + control + " = " + later + "\n", value, "set_alpha_to_one", "Source Matte")},
            "render --param Matte=MATTE",
            1,
            {said, "no picture was written"},
            {}};
}

// Q_C's input M5 comes past the plug-in's four input names.
const std::vector<std::string> past_four = {grey("Q_A", "", "0.25", "set_alpha_to_one", "Source M1 M2 M3"),
                                            grey("Q_C", "", "0.5", "set_alpha_to_one", "Source M5")};
// The start of the refusal that both M5 rows expect. The effect-1 row adds "; the picked effect 1
// (Q A) does not take it" and the effect-2 row only a line end. It says effect 2 because past_four
// holds two definitions: Q_A with Source, M1, M2, M3, and Q_C with M5.
const std::string m5_unplaced = "qhost render: effect 2 (Q C) takes the input M5, which got no layer control: a "
                                "plug-in takes at most four input names, and this one's are Source, M1, M2, M3";

// A pop-up item's number that is not a whole number in digits alone: refused.
claim unwhole_item(const std::string &page, const std::string &number)
{
    // The pop-up has three items, x y z, so the message reads "items 1 to 3" and quotes number as
    // given. Status 2 is the wrong-use status, which the page says comes before anything is
    // rendered.
    return {{page},
            {grey("Q_M", "  mode = 0 (popup x y z)\n", "(* mode 0.25)")},
            "render --param Mode=" + number,
            2,
            {"pop-up Mode: an item's number is a whole number in digits alone (items 1 to 3), got \"" + number + "\""},
            {}};
}

// The language page's pair: Q_Soft publishes the level that only Q_Dim reads.
const std::string soft = "(define Q_Soft (Source) (rgba_ok)\n  size = 0.2\n  level = 0.5 (shared ignore)\n"
                         "  dest = (blur Source size 2 1 0))\n";
// Q_Dim scales the colour elements by level and keeps the alpha. The row rendering effect 2 with
// Level=0.25 over the opaque red MATTE expects red 64 (255 × 0.25 = 63.75): Q_Soft's marked level
// is the published control that sets Q_Dim's level.
const std::string dim = "(define Q_Dim (Source) (rgba_ok)\n  level = 0.5\n"
                        "  dest = (v3_to_v4 (* (coerce_to_v3 Source) level) (element_of Source 3)))\n";

// An effect that draws the alpha of its input `input` (the last of `inputs`) as grey: 128 where
// the alpha of HALF is read, its red (200) where the input is read without alpha.
std::string alpha_of(const char *input, const char *modifiers = "rgba_ok", const char *inputs = nullptr,
                     const char *name = "Q_L")
{
    // Without inputs, the effect takes Source and the input, so the input is a further layer given
    // with --param. Rows that read the first input pass inputs of that name alone and supply the
    // picture with --in. name lets two such effects sit in one plug-in, as Q_L and Q_M.
    const std::string listed = inputs ? inputs : "Source " + std::string(input);
    return grey(name, "", std::string("(element_of ") + input + " 3)", modifiers, listed.c_str());
}

// The two halves of HALVES shown side by side, the positions jumping at the middle seam.
std::string seams(const char *filter)
{
    // The rows read the centre, column 48 of the 96-wide HALVES. Filter 1 is expected to mix it to
    // red 148, and filters 0 and 2 to leave it at 255. The third argument of warp is [1 1] here
    // and [0 0] in warped.
    return std::string("(define Q_W (Source) (rgba_ok)\n  dest = (warp Source (v2 (- (* (mod (+ x 1) 1) 2) 1) y) "
                       "[1 1] ") +
           filter + "))\n";
}

std::string warped(const char *coords, const char *filter = "0")
{
    // Coordinates come as an expression, with [0 0] as the third argument. Over the sawtooth
    // pictures, a centre red of 128 means each pixel was read where it stands, and 132 means a
    // quarter pixel off, since one pixel is 16 steps.
    return std::string("(define Q_W (Source) (rgba_ok)\n  dest = (warp Source ") + coords + " [0 0] " + filter +
           "))\n";
}

// Drawn grey: 1/4096 x 64 for each step that a blur (its arguments after the image) takes from
// `value`, read as the alpha of an opaque layer of alpha `value` (the test pattern's own 8-bit
// alpha, 255, is 4095/4096 already).
std::string blur_loss(const char *value, const char *blur)
{
    // The input's colour is kept and its alpha replaced by value before the blur. big_mult by 1024
    // turns one lost 1/4096 step into 0.25, red 64 (63.75), and no loss into 0, so the rows expect
    // 64 or 0. With value 0 the row expects 0, as the claim "every value above 0" requires.
    return grey("Q_O", "",
                std::string("(big_mult (- ") + value + " (element_of (blur (v3_to_v4 (coerce_to_v3 Source) " + value +
                    ") " + blur + ") 3)) 1024)");
}

// The picture blurred with the arguments after the image, as it is.
std::string blurred(const char *blur)
{
    // The whole definition is on one line. The 8-bit rows run it over flat greys with exact_red,
    // so GREY_FIFTEEN coming back as 14 and GREY_SIXTEEN as 16 show the lost step to the byte.
    return std::string("(define Q_B (Source) (rgba_ok) dest = (blur Source ") + blur + "))\n";
}

// Drawn grey: the variance of a blur's kernel (its arguments after the image) in pixels, times
// 255 x 0.1417 in red. RAMP_320's red rises by 257/4096 a pixel about its centre, so u rises by
// 0.3765 a pixel, and blurring u squared adds to it the kernel's variance times 0.3765 squared: a
// sigma of 1.41 draws 72, one of 1.5 would draw 81.
std::string spread(const char *blur)
{
    // u maps red from 0 to 1 onto -3 to 3, and q is its square. Read back the same way, the rows'
    // reds 217, 48 and 24 divided by 255 × 0.1417 give variances of about 6.0, 1.33 and 0.66,
    // which are sigmas of 2.45, 1.16 and 0.81, the figures their quotations state.
    return grey("Q_S", std::string("  u = (- (* (element_of Source 0) 6) 3)\n  q = (* u u)\n  v = (- (blur q ") + blur +
                    ") q)\n",
                "v");
}

// A colour control's green (published as a byte), drawn as (green - 0.49) x 32: 66 for 127/255,
// 98 for 128/255.
const std::string tint_def = grey("Q_C", "  tint = [1 0.5 0.25] (color)\n", "(big_mult (- (element_of tint 1) 0.49) 32)");

// Holds a cell separator '|', so the two cells on either side must read exactly this way in the
// page's table once flowed. Four rows quote it, one each for Lens, Track (with rgba_ok_for_input
// 1), Normals and Ufo_Mask, and each expects red 200: the input read without its alpha.
const char *const lens_read =
    "`Lens`, `Track`, `Normals`, `Ufo_Mask` | any input, the first too, is read without its alpha: three elements "
    "even with `rgba_ok` or `rgba_ok_for_input`, so `(element_of Lens 3)` wraps round to its red";
// Three rows quote it. Matte with mask_color and Mask with mask_rgba expect 200. Matte in an
// effect with neither modifier expects 128, its alpha read.
const char *const mask_read =
    "`Matte` or `Mask`, in an effect with the modifier `mask_color` or `mask_rgba` | read without its alpha likewise";

// A check box of the default given, drawn grey: 0 or 255 in red.
std::string check_box(const std::string &value) { return grey("Q_B", "  b = " + value + " (boolean)\n", "b"); }

// A point at the test pattern's centre (160, 120) with the clause given, drawn black.
std::string centre_point(const std::string &clause)
{
    // dest reads centre, so the control counts as used, but it multiplies it by 0, so the picture
    // stays black. A widget drawn at the point shows in the centre's red, as the center_radius row
    // expects with 230.
    return grey("Q_W", "  centre = [360 243] (" + clause + ")\n", "(* 0 (element_of centre 0))");
}

// Ten kinds. with_center_kinds adds one widgets row for each, expecting status 0 and an exactly
// black centre.
const char *const center_kinds[] = {"cross_circle", "cross_circle_red", "cross_circle_green", "cross_circle_blue",
                                    "cross_circle_offset_frac", "cross", "simple_cross", "star8", "single_hline",
                                    "single_circle"};

// The rows, and for each center kind a point bound to it, whose widgets draw nothing over the
// black picture.
std::vector<claim> with_center_kinds(std::vector<claim> rows)
{
    // Appended after the rows given, so their claim numbers follow the hand-written ones. Each
    // quotes three pieces of the page, the middle one being the kind in backquotes, so a kind
    // missing from the page's list fails its own row.
    for (const char *kind : center_kinds)
        rows.push_back({{"The center kinds", std::string("`") + kind + "`",
                         "are read but make no widget: nothing is drawn"},
                        {centre_point(std::string("screen widget ") + kind + ".center")}, "widgets", 0, {}, {}, 0,
                        -1, "0", true});
    return rows;
}

const std::vector<claim> &claims()
{
    // Built once on first use and shared by the four shards. Each row runs its command through a
    // qhost of its own. For {shared_a, shared_b}, "render", 0, {default_mismatch}, {}, 64 the line
    // is render 'DIR/0.def' 'DIR/1.def' --out 'DIR/out.png'. The row passes when the pages hold
    // its words, the output holds default_mismatch, the status is 0, a picture was written and its
    // centre's red is 63 to 65.
    static const std::vector<claim> rows = with_center_kinds({
        // Sharing: the first effect in pop-up order that marks a name holds it.
        {{"gain = 0.25 (shared)", "`qhost params a.def b.def` publishes `Gain=0.25`",
          "\"old\" is the holder's value, which is used; \"new\" the checked effect's, which is not"},
         {shared_a, shared_b}, "params", 0, {"=> Gain=0.25 (", default_mismatch}, {}},
        {{"and `Q_A` renders at 0.25", "they do not count for `qhost`'s exit status 3"},
         {shared_a, shared_b}, "render", 0, {default_mismatch}, {}, 64},
        {{"until `--param Gain=` says otherwise"}, {shared_a, shared_b}, "render --param Gain=0.5", 0, {}, {}, 128},
        {{"with `share_all`, the first that has the name",
          "the modifier `share_all` in any effect, in any of its forms, shares every name"},
         {shared_a, grey("Q_B", "  gain = 0.25\n", "gain", "set_alpha_to_one share_all")},
         "render --effect 2", 0, {}, {}, 255},
        {{"the modifier `share_all` in any effect, in any of its forms, shares every name",
          "Sharing (below) counts on every form"},
         {shared_a, grey("Q_B", "  gain = 0.25\n", "gain"),
          grey("Q_B", "  gain = 0.25\n", "gain", "set_alpha_to_one share_all", "Source Matte")},
         "render --effect 2", 0, {}, {}, 255},

        // The controls of the forms of an effect: the first form's, by position.
        {{"Each later form reads the first form's controls by position", "whatever the names",
          "Q B(Q B): param 0 name mismatch in effects which should only differ in optional inputs: gain in effect 2 "
          "vs zz in 1",
          "`qhost render` and `qhost widgets` refuse, with exit status 1 and no picture",
          "(give each form of an effect the same controls in the same order); no picture was written"},
         forms_of_other_controls, "render --effect 2 --param Matte=MATTE", 1,
         {"Q B(Q B): param 0 name mismatch in effects which should only differ in optional inputs: gain in effect 2 vs "
          "zz in 1",
          "qhost render: effect 2 (Q B) would render its form taking Source, Matte with the controls of its first "
          "form, by position, as the engine said: \"Q B(Q B): param 0 name mismatch in effects which should only "
          "differ in optional inputs: gain in effect 2 vs zz in 1\" (give each form of an effect the same controls in "
          "the same order); no picture was written"},
         {}},
        kind_mismatch("A control of the same name but of another kind", "Q_K", "gain", "0.5", "45 (angle)", "gain",
                      "an angle in effect 1 and a slider in 0"),
        kind_mismatch("a `screen` point against as many plain numbers too (`[360 243] (screen)` against `[0.5 0.25]`)",
                      "Q_P", "centre", "[0.5 0.25]", "[360 243] (screen)", "(* (element_of centre 0) 0.001)",
                      "a screen point (screen) in effect 1 and a vector of 2 sliders in 0"),
        kind_mismatch("a pop-up against one of other items, whether their texts, their order or their count differ",
                      "Q_M", "mode", "1 (popup a b c)", "1 (popup a c b)", "(* mode 0.25)",
                      "a pop-up of 3 items \"a\" \"c\" \"b\" in effect 1 and a pop-up of 3 items \"a\" \"b\" \"c\" "
                      "in 0"),
        kind_mismatch("any two of a slider, an angle, a percent, an `int`, a pop-up, a check box, a colour and a point, "
                      "each named so in the message",
                      "Q_I", "levels", "0.5", "3 (int)", "(* levels 0.1)", "an int in effect 1 and a slider in 0"),
        kind_mismatch("a mix by its parts, as \"an int percent\" against \"a percent\"", "Q_G", "gain", "50 (percent)",
                      "50 (int percent)", "(* gain 0.5)", "an int percent in effect 1 and a percent in 0"),
        {{"(items that are published alike, as `a_b` and `\"a b\"`, agree)"},
         {grey("Q_M", "  mode = 1 (popup a_b c)\n", "(* mode 0.25)"),
          grey("Q_M", "  mode = 0 (popup \"a b\" c)\n", "(* mode 0.5)", "set_alpha_to_one", "Source Matte")},
         "render --param Matte=MATTE", 0, {}, {"mismatch"}, 128},
        {{"The first form, and every form whose controls agree with it, renders as usual"}, forms_of_other_controls,
         "render --effect 2", 0, {}, {}, 77},
        {{"a form with fewer controls, or more, is reported (`Q B(Q B): 2 params in effect 2 vs 1 in 1`",
          "and renders", "Its controls past the first form's are its own"},
         forms_past_the_first, "render --effect 2 --param Matte=MATTE", 0, {"Q B(Q B): 2 params in effect 2 vs 1 in 1"},
         {}, 128},
        {{"a form's own control past the first form's is shared when its name is, though the first form has no such "
          "control",
          "A shared name is one control: `--param Gain=` sets it for every effect and every form that holds it"},
         forms_sharing_past_the_first, "render --effect 2 --param Matte=MATTE --param Gain=0.25", 0, {}, {}, 64},
        {{"A shared name is one control: `--param Gain=` sets it for every effect and every form that holds it"},
         forms_sharing_past_the_first, "render --effect 2 --param Matte=MATTE --param Key=MATTE --param Gain=0.25", 0,
         {}, {}, 64},
        {{"a name the first effect does not have gets no host control, and the effects sharing it take the "
          "holder's default"},
         {grey("Q_A", "  k = 0.5\n", "k"), grey("Q_B", "  level = 0.25 (shared)\n", "level"),
          grey("Q_C", "  level = 0.5 (shared)\n", "level")},
         "render --effect 3", 0, {}, {}, 64},
        {{"a name the first effect does not have gets no host control"},
         {grey("Q_A", "  k = 0.5\n", "k"), grey("Q_B", "  level = 0.25 (shared)\n", "level")},
         "params", 0, {"=> K=0.5"}, {"Level"}},
        {{"A later effect's own control (one it does not share) has no host control"},
         {shared_a, grey("Q_B", "  own = 0.25\n", "own")}, "render --effect 2", 0, {}, {}, 64},
        {{"`--param` refuses as well (exit status 2) a control that only another effect reads, an input that the "
          "picked effect does not take, and a later effect's own control",
          "it says that no host control stands for it and shows the value the effect uses"},
         {shared_a, grey("Q_B", "  own = 0.25\n", "own")}, "render --effect 2 --param Own=1", 2,
         {"has no host control", "it keeps the value its definition gives, Own=0.25 (0 to 50, slider 0 to 5)"}, {}},
        {{"For a later effect's `levels = 3.6 (int)`:", "it keeps the value its definition gives, Levels=4 (0 to 50, "
          "slider 0 to 5)"},
         later_own, "render --effect 2 --param Levels=1", 2,
         {"qhost render: the control \"Levels\" of effect 2 (Q B) has no host control (only the first effect's "
          "controls and those shared with it are published): it keeps the value its definition gives, Levels=4 (0 to "
          "50, slider 0 to 5)\n"},
         {}},
        {{"every `_` in an item, quoted or not, becomes a blank: `a_b` and `\"a_b\"` are both published \"a b\", and "
          "two items that read alike are told apart by their number alone."},
         {grey("Q_M", "  mode = 1 (popup \"a_b\" a_b)\n", "(* mode 0.5)")}, "params", 0,
         {"items=\"a b|a b\" => Mode=2 (item 2 of 2, \"a b\")"}, {}},
        {{"every `_` in an item, quoted or not, becomes a blank"},
         {grey("Q_M", "  mode = 0 (popup \"a_b\" a_b)\n", "(* mode 0.5)")}, "render --param 'Mode=a b'", 2,
         {"pop-up Mode: \"a b\" fits more than one item (1 (a b), 2 (a b))"}, {}},
        {{"two items that read alike are told apart by their number alone"},
         {grey("Q_M", "  mode = 0 (popup \"a_b\" a_b)\n", "(* mode 0.5)")}, "render --param Mode=2", 0, {}, {}, 128},
        // A quoted text as the reader takes it, and as qhost params shows it.
        {{R"(In a quoted item `\"` puts a `"` in the text, and every other backslash stays as written: `"q\"r"` )"
          R"(is the item q"r, `"x\\y"` holds two backslashes)",
          R"(Of `m = 0 (popup "a" "q\"r" "x\\y")` it shows `items="a|q\"r|x\\\\y"`, and `--param M=2` shows )"
          R"(`M=2 (item 2 of 3, "q\"r")`.)"},
         {grey("Q_M", R"(  m = 0 (popup "a" "q\"r" "x\\y"))" "\n", "(* m 0.25)")}, "params --param M=2", 0,
         {R"(choices=3 items="a|q\"r|x\\\\y" => M=2 (item 2 of 3, "q\"r"))"}, {}},
        {{"a text cannot end in a backslash, for one right before the closing quote makes that quote part of the text"},
         {grey("Q_M", R"(  m = 0 (popup "x\\" y"))" "\n", "(* m 0.25)")}, "params", 0,
         {R"(choices=1 items="x\\\" y")"}, {}},
        {{R"(`qhost params` shows every text it quotes on a control's line (the control's name, `items="..."` and )"
          R"(the item in `(item K of N, "...")`) as the refusal's list shows a quoted item: a `"` in it as `\"`, a )"
          R"(backslash doubled and a control byte as `\xNN`.)"},
         {grey("Q_M", "  m = 0 (popup \"c\x1b" "d\" \"q\\\"r\")\n  a\\x1b = 0.5\n", "(+ a\\x1b (* m 0.25))")},
         "params", 0,
         {R"(items="c\x1bd|q\"r" => M=1 (item 1 of 2, "c\x1bd"))", R"(slider id=51 "A\\X1b" )"}, {"\x1b"}},
        {{"as the refusal's list shows a quoted item"},
         {grey("Q_M", "  m = 0 (popup \"c\x1b" "d\" \"q\\\"r\")\n", "(* m 0.25)")}, "params --param M=zz", 2,
         {R"((its items: c\x1bd, "q\"r"))"}, {}},
        unwhole_item("An item's number is written in digits alone, as `--effect` takes an effect's (`Mode=2.5`, "
                     "`Mode=2.0`, `Mode=2e0`, `Mode=+2` and `Mode=-1` are refused, exit status 2).",
                     "2.5"),
        unwhole_item("`Mode=2e0`,", "2e0"),
        unwhole_item("`Mode=+2` and `Mode=-1` are refused, exit status 2).", "+2"),
        unwhole_item("`Mode=+2` and `Mode=-1` are refused, exit status 2).", "-1"),
        {{"and a later effect's own control, or a later form's (one past its first form's controls)"},
         {grey("Q_V", "  gain = 0.5\n", "gain"),
          grey("Q_V", "  gain = 0.5\n  matte_gain = 2\n", "(* gain matte_gain)", "set_alpha_to_one", "Source Matte")},
         "render --profile final_cut --param Matte_Gain=1", 2,
         {"the control \"Matte_Gain\" of effect 1 (Q V) has no host control (it is a later form's own: only the first "
          "effect's controls, as its first form holds them, and those shared with them are published): it keeps the "
          "value its definition gives, Matte_Gain=2 ("},
         {"under this host"}},
        {{"\"under this host\" only for a control that other hosts publish (`expand_borders` on `final_cut`)."},
         {grey("Q_B", "  expand_borders = 1 (boolean ignore)\n", "0.5")},
         "render --profile final_cut --param Expand_Borders=0", 2,
         {"the control \"Expand_Borders\" of effect 1 (Q B) has no host control under this host: it keeps the value "
          "its definition gives, Expand_Borders=1\n"},
         {}},
        // The value shown is the one the expression receives, a box's 0 or 1.
        {{"the expression still receives its default as a check box's, 0 or 1."},
         {grey("Q_B", "  expand_borders = 0.5 (boolean ignore)\n", "0.5")},
         "render --profile final_cut --param Expand_Borders=1", 2,
         {"it keeps the value its definition gives, Expand_Borders=0\n"},
         {}},
        {{"the expression still receives its default as a check box's, 0 or 1."},
         {grey("Q_B", "  expand_borders = 2 (boolean ignore)\n", "0.5")},
         "render --profile fusion --param Expand_Borders=0", 2,
         {"it keeps the value its definition gives, Expand_Borders=1\n"},
         {}},
        {{"a pop-up `mode = 1 (popup x y z)` shows as `Mode=2 (item 2 of 3, \"y\")`"}, later_own,
         "render --effect 2 --param Mode=1", 2, {"it keeps the value its definition gives, Mode=2 (item 2 of 3, \"y\")"},
         {}},
        {{"`it keeps the value of the control of effect 2 (Q B), which holds the shared name gain: Gain=0.5 (0 to 50, "
          "slider 0 to 5)`"},
         later_own, "render --effect 3 --param Gain=1", 2,
         {"the control \"Gain\" of effect 3 (Q C) has no host control", "it keeps the value of the control of effect 2 "
          "(Q B), which holds the shared name gain: Gain=0.5 (0 to 50, slider 0 to 5)"},
         {}},
        {{"a control that only another effect reads"}, later_own, "render --effect 2 --param K=1", 2,
         {"the control \"K\" belongs to effect 1 (Q A)"}, {}},

        // The differences reported, the holder's values winning.
        {{"`mismatch in shared param \"gain\" (button-type doesn't match)` | the kind of control"},
         gain_pair("1 (boolean)", "1 (shared)"), "params", 0,
         {type_mismatch("button-type", "1 ch (type 1), pg 0.", "1 ch (type 5), pg 0."),
          "=> Gain=1 (0 to 50, slider 0 to 5)"},
         {}},
        {{"`mismatch in shared param \"gain\" (nchannels doesn't match)` | the number of elements; printed twice"},
         gain_pair("[1 1]", "1 (shared)", "(ave_element gain)"), "params", 0,
         {type_mismatch("nchannels", "1 ch (type 1), pg 0.", "2 ch (type 1), pg 0."), "=> Gain=1 ("}, {"Gain_X"}},
        {{"an end the definition leaves open (the top of a plain number's slider) shows as 1e+06"},
         gain_pair("1 (max 10)", "1 (shared)"), "params", 0, {range_mismatch("slider max", "1e+06", "10")}, {}},
        {{"`mismatch in shared param min bound` (or `max bound`) | an end of the accepted range, where the slider's "
          "ends agree"},
         gain_pair("1 (slider_range 0 2 max 30)", "1 (shared slider_range 0 2)"), "params", 0,
         {range_mismatch("max bound", "1e+06", "30")}, {}},
        {{"`mismatch in shared param default val, channel N` | the default of element N, where the slider's ends "
          "agree"},
         gain_pair("1 (slider_range 0 3)", "2 (shared slider_range 0 2)"), "params", 0,
         {range_mismatch("slider max", "2", "3"), "=> Gain=2 (0 to 50, slider 0 to 2)"}, {"default val"}},

        // What the host publishes.
        {{"`tint = [1 0.5 0.25] (color)` is published as 255, 127, 63",
          "`qhost params` shows the value a colour renders with as `--param` takes it back "
          "(`Tint=1,0.498039,0.247059` for that default)"},
         {tint_def}, "params", 0, {"argb=255,255,127,63 => Tint=1,0.498039,0.247059 (R,G,B from 0 to 1)"}, {}},
        {{"where `--param Tint=1,0.5,0.25` gives 255, 128, 64"}, {tint_def}, "params --param Tint=1,0.5,0.25", 0,
         {"argb=255,255,128,64 => Tint=1,0.501961,0.25098 ("}, {}},
        {{"so the expression receives 1, 0.498 and 0.247"}, {tint_def}, "render", 0, {}, {}, 66},
        {{"so 1, 0.502 and 0.251"}, {tint_def}, "render --param Tint=1,0.5,0.25", 0, {}, {}, 98},
        {{"A control stays published all the same, its value reaching nothing"}, {with_tint("")}, "params", 0,
         {"=> Tint=1,", "'tint' is not referenced."}, {}},
        {{"`ignore` in its list (`tint = [1 0.5 0.2] (color ignore)`) keeps it from being reported"},
         {with_tint(" ignore")}, "params", 0, {"=> Tint=1,"}, {"not referenced"}},
        {{"a layer control for each input past the first, of every effect (`Matte`)",
          "named \"Effect\" (or the first effect's `effect_popup_name NAME`)"},
         {grey("Q_A", "  gain = 1\n", "gain", "set_alpha_to_one effect_popup_name Style"),
          "(define Q_B (Source Matte) (set_alpha_to_one)\n  dest = (v3 1 1 1))\n"},
         "params", 0, {"1 layer id=1 \"Matte\"", "2 popup id=2 \"Style\"", "=> Gain=1 ("}, {}},
        {{"on hosts that show groups (the `qhost` profiles `after_effects`, `after_effects_12_10` and `pie_fx`) with "
          "group starts and ends among them",
          "a \"Show ...\" check box for each widget of the first effect"},
         {widgets_def}, "params --profile after_effects", 0, {"group_start id=", "group_end id=", "=> Show_Centre=1",
          "=> Soft_Borders=1"}, {}},
        {{"on `final_cut`, `fusion` and `fusion_render`, without `soft_borders` and `expand_borders`",
          "all profiles but the four `combustion` ones, `final_cut`,"},
         {widgets_def}, "params --profile final_cut", 0, {"=> Amount=0.5", "=> Radius="},
         {"Soft_Borders", "Show_", "group_start"}},

        // Sharing does not compare how a slider's value is converted.
        {{"effect 1 receives 50 where alone it receives 0.5, and no line is printed"}, {percent_a, plain_b}, "render",
         0, {}, {"ERROR:", "mismatch"}, 128},
        {{"effect 1 receives 50 where alone it receives 0.5"}, {percent_a}, "render", 0, {}, {}, 1},
        {{"with effect 1's `turn = 45 (angle)` and a later effect's `turn = 45 (shared slider_range -180 180 min *)`, "
          "effect 1 receives 45 where alone it receives -45"},
         {turning("Q_A", "45 (angle)"), turning("Q_B", "45 (shared slider_range -180 180 min *)")}, "render", 0, {},
         {"ERROR:", "mismatch"}, 184},
        {{"effect 1 receives 45 where alone it receives -45"}, {turning("Q_A", "45 (angle)")}, "render", 0, {}, {},
         71},
        {{"a plain slider of effect 1 shared with a later `angle` receives its value negated"},
         {turning("Q_A", "45 (slider_range -180 180 min *)"), turning("Q_B", "45 (angle shared)")}, "render", 0, {},
         {"ERROR:", "mismatch"}, 71},

        // Layer inputs, and the effect they choose.
        {{"Each further input is given a picture by its name",
          "Outside it, and wherever an input is given no picture, the input reads as 0 in every channel"},
         {grey("Q_M", "", "(+ 0.25 (* 0.5 (element_of Matte 0)))", "set_alpha_to_one", "Source Matte")}, "render", 0,
         {}, {}, 64},
        {{"Each further input is given a picture by its name", "The picture keeps its own size and is centred on the "
          "first input"},
         {grey("Q_M", "", "(+ 0.25 (* 0.5 (element_of Matte 0)))", "set_alpha_to_one", "Source Matte")},
         "render --param Matte=MATTE", 0, {}, {}, 191},
        {{"`qhost params` shows each such input as `Matte=FILE.png (a layer input: no picture given)`, or `(a layer "
          "input: a 16 x 8 picture given)`"},
         red_green, "params --param Effect=2 --param Matte=MATTE", 0,
         {"=> Matte=FILE.png (a layer input: a 16 x 8 picture given)", "=> Effect=2 (item 2 of 2, \"Q Green\")"}, {}},
        {{"`qhost render v1.def v2.def --out out.png` renders the first form, a grey of 0.25"}, forms, "render", 0,
         {}, {"Effect"}, 64},
        {{"and with `--param Matte=matte.png` the second, a grey of 0.75"}, forms, "render --param Matte=MATTE", 0, {},
         {}, 191},
        {{"Names of effects and of inputs are compared ignoring case here too"},
         {grey("Q_V", "", "0.25"), grey("q_v", "", "0.75", "set_alpha_to_one", "Source matte")},
         "render --param Matte=MATTE", 0, {}, {}, 191},
        {{"Where it is another, `qhost render` and `qhost widgets` refuse, with exit status 1 and no picture",
          "qhost render: effect 2 (Q Green) needs the input Matte, which was not given: give it a picture with --param "
          "Matte=FILE.png (without it the engine renders effect 1 (Q Red) in its place); no picture was written"},
         red_green, "render --effect 2", 1,
         {"qhost render: effect 2 (Q Green) needs the input Matte, which was not given: give it a picture with --param "
          "Matte=FILE.png (without it the engine renders effect 1 (Q Red) in its place); no picture was written\n"},
         {}},
        {{"Where it is another, `qhost render` and `qhost widgets` refuse"}, red_green, "widgets --effect 2", 1,
         {"qhost widgets: effect 2 (Q Green) needs the input Matte"}, {}},
        {{"Where it is the picked effect itself (the first effect, which a new instance has selected), it renders, "
          "each input not given reading as empty, as a lone effect does",
          "`qhost render green.def red.def --out out.png` renders `Q_Green` without its matte"},
         {red_green[1], red_green[0]}, "render", 0, {}, {}, 0},
        {{"Giving an input that the picked effect does not take is wrong use (exit status 2): `effect 1 (Q Red) takes "
          "no input Matte (its inputs: Source)`"},
         red_green, "render --param Matte=MATTE", 2, {"effect 1 (Q Red) takes no input Matte (its inputs: Source)"}, {}},
        {{"the inputs of each of its forms as its definition names them (a later effect whose layer is `Key`, in "
          "`(Key Source)`, lists `Key, Source`)."},
         {grey("Q_X", "", "(element_of Key 0)", "set_alpha_to_one", "Source Key"),
          grey("Q_Y", "", "(element_of Source 0)", "set_alpha_to_one", "Key Source")},
         "render --effect 2 --param Key=MATTE", 2,
         {"effect 2 (Q Y) takes no input Key (its inputs: Key, Source); its Key is the layer it is applied to, the "
          "picture of --in\n"},
         {}},
        {{"Where another effect would render, `qhost` names the pictures that would choose a form of the picked one, "
          "and those to leave out",
          "qhost render: the pictures given choose no form of effect 2 (Q V): leave out the picture given to Key, for "
          "its form taking Source; or give Matte a picture with --param Matte=FILE.png, for its form taking Source, "
          "Matte, Key (as given, the engine renders effect 1 (Q Red) in its place); no picture was written"},
         {red_green[0], grey("Q_V", "", "0.25"), grey("Q_V", "", "0.5", "set_alpha_to_one", "Source Matte"),
          grey("Q_V", "", "0.75", "set_alpha_to_one", "Source Matte Key")},
         "render --effect 2 --param Key=MATTE", 1,
         {"qhost render: the pictures given choose no form of effect 2 (Q V): leave out the picture given to Key, for "
          "its form taking Source; or give Matte a picture with --param Matte=FILE.png, for its form taking Source, "
          "Matte, Key (as given, the engine renders effect 1 (Q Red) in its place); no picture was written\n"},
         {}},
        {{"an input counted as connected anyway is never asked for"},
         {grey("Q_M", "", "0.25", "set_alpha_to_one", "Source Matte"),
          grey("Q_K", "", "0.75", "set_alpha_to_one", "Source Matte Key")},
         "render --effect 2", 1,
         {"qhost render: effect 2 (Q K) needs the input Key, which was not given: give it a picture with --param "
          "Key=FILE.png (without it the engine renders effect 1 (Q M) in its place); no picture was written\n"},
         {}},
        {{"The first input is always the layer the effect is applied to, whatever its name: in a plug-in of "
          "`(Source Key)` and `(Key Source)`, the second effect's `Key` is the layer it is applied to and its `Source` "
          "is a layer control of its own, not the first effect's `Key`."},
         {grey("Q_X", "", "(element_of Key 0)", "set_alpha_to_one", "Source Key"),
          grey("Q_Y", "", "(element_of Source 0)", "set_alpha_to_one", "Key Source")},
         "render --effect 2 --param Source=MATTE", 0, {}, {}, 255},
        {{"Each effect reads its further inputs by name",
          "whatever order the plug-in's other effects list their inputs in, so `(Source Key)` and `(Source Matte Key)` "
          "in one plug-in read the same `Key`"},
         {grey("Q_K", "", "(element_of Key 0)", "set_alpha_to_one", "Source Key"),
          grey("Q_MK", "", "(element_of Matte 0)", "set_alpha_to_one", "Source Matte Key")},
         "render --effect 2 --param Matte=MATTE", 0, {}, {}, 255},
        {{"and only `--param Key=k.png`, no form takes the inputs given, the first renders, and the Key picture is not "
          "read, which `qhost` says on standard error:",
          "qhost render: note: the picture given to Key is not read: no form of effect 1 (Q V) takes the inputs given, "
          "and the one that renders takes Source"},
         {grey("Q_V", "", "0.25"), grey("Q_V", "", "0.5", "set_alpha_to_one", "Source Matte"),
          grey("Q_V", "", "0.75", "set_alpha_to_one", "Source Matte Key")},
         "render --param Key=MATTE", 0,
         {"qhost render: note: the picture given to Key is not read: no form of effect 1 (Q V) takes the inputs "
          "given, and the one that renders takes Source\n"},
         {}, 64},
        {{"An effect one of whose inputs got no layer control (past the plug-in's four input names, see "
          "[Limits](#limits)) is refused when picked, with exit status 1 and no picture:",
          "qhost render: effect 3 (Q C) takes the input M5, which got no layer control: a plug-in takes at most four "
          "input names, and this one's are Source, M1, M2, M3; no picture was written",
          "\"PLUGIN: Too many input names\", once; a later name gets no layer control, and `qhost render` and `qhost "
          "widgets` refuse an effect that takes one (exit status 1, no picture"},
         {grey("Q_A", "", "0.25", "set_alpha_to_one", "Source M1 M2 M3"),
          grey("Q_B", "", "0.5", "set_alpha_to_one", "Source M4 M1"),
          grey("Q_C", "", "0.5", "set_alpha_to_one", "Source M5")},
         "render --effect 3", 1,
         {"qhost render: effect 3 (Q C) takes the input M5, which got no layer control: a plug-in takes at most four "
          "input names, and this one's are Source, M1, M2, M3; no picture was written\n",
          "Too many input names"},
         {}},
        {{"a fifth input's name is not bound at all, so a definition that reads it is not read (\"the variable 'M4' "
          "is not assigned.\")"},
         {grey("Q_A", "", "(element_of M4 0)", "set_alpha_to_one", "Source M1 M2 M3 M4")},
         "render",
         1,
         {"too many input names.", "the variable 'M4' is not assigned."},
         {}},
        {{"A picture given to such an input (`--param M5=m.png`) is refused the same way, with exit status 1, "
          "whichever effect is picked."},
         past_four, "render --effect 1 --param M5=MATTE", 1,
         {m5_unplaced + "; the picked effect 1 (Q A) does not take it\n"}, {"no control named"}},
        {{"A picture given to such an input (`--param M5=m.png`) is refused the same way, with exit status 1,"},
         past_four, "render --effect 2 --param M5=MATTE", 1, {m5_unplaced + "\n"}, {"no control named"}},
        {{"the other effects render"},
         {grey("Q_A", "", "0.25", "set_alpha_to_one", "Source M1 M2 M3"),
          grey("Q_B", "", "0.5", "set_alpha_to_one", "Source M4 M1"),
          grey("Q_C", "", "0.5", "set_alpha_to_one", "Source M5")},
         "render --effect 1", 0, {}, {}, 64},
        {{"The two may stand in any order"}, red_green, "render --param Matte=MATTE --param Effect=2", 0, {}, {}, 255},
        {{"The effect pop-up picks it as well: `--param Effect=2`, or the item's text"}, red_green,
         "render --param Matte=MATTE --param Effect=Q_Green", 0, {}, {}, 255},
        {{"given both, they must pick the same effect, else `qhost` refuses (exit status 2)",
          "qhost render: --effect 1 and --param Effect=2 pick different effects, 1 (Q Red) and 2 (Q Green): give one "
          "of them"},
         red_green, "render --effect 1 --param Effect=2", 2,
         {"qhost render: --effect 1 and --param Effect=2 pick different effects, 1 (Q Red) and 2 (Q Green): give one "
          "of them\n"},
         {}},
        {{"is reported twice while it is read", "it is read and renders all the same, and the message does not count "
          "for `qhost`'s exit status 3"},
         {widgets_def, red_green[1]}, "render --effect 2 --param Matte=MATTE", 0,
         {"effect Q Green with mask 3 out of order.  Since it's 0 down in its effect table column, I expected it to be "
          "Q P."},
         {}, 255},

        // Input names the engine reads.
        {{"Any name will do for an input, but a few tell the engine how to treat it"}, {alpha_of("Foo")},
         "render --param Foo=HALF", 0, {}, {}, 128},
        {{lens_read}, {alpha_of("Lens")}, "render --param Lens=HALF", 0, {}, {}, 200},
        {{lens_read}, {alpha_of("Track", "rgba_ok_for_input 1")}, "render --param Track=HALF", 0, {}, {}, 200},
        {{lens_read}, {alpha_of("Normals", "rgba_ok", "Normals")}, "render --in HALF", 0, {}, {}, 200},
        {{lens_read}, {alpha_of("Ufo_Mask")}, "render --param Ufo_Mask=HALF", 0, {}, {}, 200},
        {{mask_read}, {alpha_of("Matte", "rgba_ok mask_color")}, "render --param Matte=HALF", 0, {}, {}, 200},
        {{mask_read}, {alpha_of("Mask", "rgba_ok mask_rgba")}, "render --param Mask=HALF", 0, {}, {}, 200},
        {{mask_read}, {alpha_of("Matte")}, "render --param Matte=HALF", 0, {}, {}, 128},
        {{"letter case counting: `Matte` is one, `matte` is not"}, {alpha_of("matte", "rgba_ok mask_color")},
         "render --param matte=HALF", 0, {}, {}, 128},
        {{"They count as the plug-in spells them (its first effect that names the input)"},
         {alpha_of("lens"), alpha_of("Lens", "rgba_ok", nullptr, "Q_M")}, "render --effect 2 --param Lens=HALF", 0, {}, {}, 128},
        {{"They count as the plug-in spells them (its first effect that names the input)"},
         {alpha_of("Lens"), alpha_of("lens", "rgba_ok", nullptr, "Q_M")}, "render --effect 2 --param Lens=HALF", 0, {}, {}, 200},
        {{"a plug-in named `Q_MatteOps` reads its first input without alpha"}, {alpha_of("Source", "rgba_ok", "Source")},
         "render --in HALF", 0, {}, {}, 200, -1, "Q_MatteOps"},
        {{"a plug-in named `Q_MatteOps` reads its first input without alpha"}, {alpha_of("Source", "rgba_ok", "Source")},
         "render --in HALF", 0, {}, {}, 128, -1, "Q_Matte"},
        {{"one named `Q_Mask` reads `Lens`, `Track`, `Normals` and `Ufo_Mask` with their alpha",
          "`qhost` names the plug-in after its first definition file, up to the file name's first `.` (`Q_Mask.def` "
          "makes a plug-in `Q_Mask`)"},
         {alpha_of("Lens")}, "render --param Lens=HALF", 0, {}, {}, 128, -1, "Q_Mask"},
        {{"one whose name begins with `Blur` reads `Ufo_Mask` with its alpha"}, {alpha_of("Ufo_Mask")},
         "render --param Ufo_Mask=HALF", 0, {}, {}, 128, -1, "Blurs"},

        // A later effect's own control set through the first effect's control of its name.
        {{"`qhost params soft.def dim.def` publishes `Level=0.5` after `Size`",
          "`ignore` as well where the first effect does not read it (so that it is not reported as \"not "
          "referenced\")"},
         {soft, dim}, "params", 0, {"\"Size\"", "\"Level\"", "=> Level=0.5 (0 to 50, slider 0 to 5)"},
         {"not referenced", "ERROR:"}},
        {{"`qhost render soft.def dim.def --effect 2 --param Level=0.25` renders `Q_Dim` at a quarter of the "
          "picture's brightness",
          "the later effect's control, marked or not, becomes that one, published and set by `--param` for every "
          "effect that has the name"},
         {soft, dim}, "render --effect 2 --param Level=0.25 --in MATTE", 0, {}, {}, 64},
        {{"Without the `shared` mark the two `level` controls stay apart, and `--param Level=` is refused for effect 2 "
          "as its own control"},
         {"(define Q_Soft (Source) (rgba_ok)\n  size = 0.2\n  level = 0.5 (ignore)\n  dest = (blur Source size 2 1 "
          "0))\n",
          dim},
         "render --effect 2 --param Level=0.25", 2, {"the control \"Level\" of effect 2 (Q Dim) has no host control"},
         {}},

        // Words after popup are its items.
        {{"`mode = 1 (popup Soft Hard shared)` is a pop-up of three items, the third \"shared\", and shares nothing"},
         {grey("Q_A", "  mode = 1 (popup Soft Hard shared)\n", "(* mode 0.5)"),
          grey("Q_B", "  mode = 1 (popup Soft Hard)\n", "(* mode 0.5)")},
         "params", 0, {"items=\"Soft|Hard|shared\" => Mode=2 (item 2 of 3, \"Hard\")"}, {"ERROR:"}},
        {{"`mode = 1 (popup Soft Hard shared)` is a pop-up of three items, the third \"shared\", and shares nothing"},
         {grey("Q_A", "  mode = 1 (popup Soft Hard shared)\n", "(* mode 0.5)"),
          grey("Q_B", "  mode = 1 (popup Soft Hard)\n", "(* mode 0.5)")},
         "render --effect 2 --param Mode=1", 2, {"has no host control"}, {}},
        {{"write the list's other words before `popup`, as in `mode = 1 (shared ignore popup Soft Hard)`"},
         {grey("Q_A", "  k = 1\n  mode = 1 (shared ignore popup Soft Hard)\n", "k"),
          grey("Q_B", "  mode = 1 (popup Soft Hard)\n", "(* mode 0.5)")},
         "render --effect 2 --param Mode=1", 0, {}, {"not referenced", "ERROR:"}, 0},

        // How warp reads its positions.
        {{"On a picture 96 pixels wide whose left half is red and right half blue, `(warp Source (v2 (- (* (mod (+ x 1) "
          "1) 2) 1) y) [1 1] 1)` shows it twice side by side and mixes the first red column after the middle seam "
          "with blue (a red of 148"},
         {seams("1")}, "render --in HALVES", 0, {}, {}, 148},
        {{"where a `filter` of 0 or 2 keeps it red"}, {seams("0")}, "render --in HALVES", 0, {}, {}, 255},
        {{"where a `filter` of 0 or 2 keeps it red"}, {seams("2")}, "render --in HALVES", 0, {}, {}, 255},
        {{"a quarter pixel on a picture 2048 pixels wide: there `(warp Source (+ xy [0.0002 0]) [0 0] 0)` reads each "
          "pixel a quarter pixel to its right"},
         {warped("(+ xy [0.0002 0])")}, "render --in RAMP_ACROSS", 0, {}, {}, 132},
        {{"`(warp Source (+ xy [0.0001 0]) [0 0] 0)` leaves the picture as it is (0.0001 is 0)"},
         {warped("(+ xy [0.0001 0])")}, "render --in RAMP_ACROSS", 0, {}, {}, 128},
        {{"`(warp Source (v2 x y) [0 0] 0)`, `xy` written out, reads each row of a 2048-wide picture a quarter pixel "
          "lower"},
         {warped("(v2 x y)")}, "render --in RAMP_DOWN", 0, {}, {}, 132},
        {{"where `(warp Source xy [0 0] 0)` passes it through"}, {warped("xy")}, "render --in RAMP_DOWN", 0, {}, {},
         128},
        {{"Coordinates that are exactly `xy` pass the picture through untouched, whatever `filter` says"},
         {warped("xy", "2")}, "render --in RAMP_DOWN", 0, {}, {}, 128},

        // Which control a --param name sets.
        {{"A name that fits several controls loosely is refused (exit status 2), with the candidates",
          "qhost render: --param AB=0: the name fits more than one control of effect 1 (Q X) (A_B (a_b), Ab (ab)); give "
          "the one meant as qhost params shows it or as its definition writes it"},
         {grey("Q_X", "  a_b = 0.25\n  ab = 0.5\n", "(+ a_b ab)")}, "render --param AB=0", 2,
         {"qhost render: --param AB=0: the name fits more than one control of effect 1 (Q X) (A_B (a_b), Ab (ab)); give "
          "the one meant as qhost params shows it or as its definition writes it\n"},
         {}},
        {{"a control of the picked effect of exactly that name as its definition writes it (`a_b`);",
          "a control of the picked effect of exactly that name as `qhost params` shows it (`A_B`, or `\"A B\"`);",
          "a name that differs from a control's in case, `_` or blanks only, where it fits one control alone"},
         {grey("Q_X", "  a_b = 0.25\n  ab = 0.5\n", "(- ab a_b)")}, "render --param a_b=0 --param ab=0.25", 0, {}, {},
         64},
        {{"Of the controls `gain = 0.1 Gain = 0.2`, both shown as `Gain`, `--param Gain=1` sets the second and "
          "`--param gain=1` the first."},
         {grey("Q_G", "  gain = 0.25\n  Gain = 0.5\n", "(- Gain gain)")}, "render --param Gain=0.75", 0, {}, {}, 128},
        {{"Of the controls `gain = 0.1 Gain = 0.2`, both shown as `Gain`, `--param Gain=1` sets the second and "
          "`--param gain=1` the first."},
         {grey("Q_G", "  gain = 0.25\n  Gain = 0.5\n", "(- Gain gain)")}, "render --param gain=0", 0, {}, {}, 128},
        {{"a name that differs from a control's in case, `_` or blanks only, where it fits one control alone"},
         {grey("Q_X", "  a_b = 0.25\n  k = 0.5\n", "(- k a_b)")}, "render --param AB=0", 0, {}, {}, 128},
        {{"(`offset` for `Offset_X` and `Offset_Y`) fits each of its sliders, and is refused the same way"},
         {grey("Q_X", "  offset = [0.1 0.2]\n", "(element_of offset 0)")}, "render --param offset=0", 2,
         {"the name fits more than one control of effect 1 (Q X) (Offset_X (offset), Offset_Y (offset))"}, {}},
        {{"a control named like an input (`matte` beside the input `Matte`) leaves that input out of `--param`'s reach"},
         {grey("Q_M", "  matte = 0.25\n", "(+ matte (element_of Matte 0))", "set_alpha_to_one", "Source Matte")},
         "render --param Matte=MATTE", 2, {"a slider takes a number"}, {}},
        {{"So a control named `effect` is set by `--param Effect=...`, where the picked effect has one"},
         {grey("Q_E", "  effect = 0.25\n", "effect"), red_green[0]}, "render --param Effect=0.5", 0, {}, {}, 128},

        // Output borders.
        {{"Some blurs take 1/4096 from every value above 0, up to 1, alpha too",
          "on a 320 x 240 layer `(blur Source 0.075 0 1 1)` and `(blur Source 0.075 1 1 1)` do"},
         {blur_loss("1", "0.075 0 1 1")}, "render", 0, {}, {}, 64},
        {{"on a 320 x 240 layer `(blur Source 0.075 0 1 1)` and `(blur Source 0.075 1 1 1)` do"},
         {blur_loss("0.25", "0.075 1 1 1")}, "render", 0, {}, {}, 64},
        {{"every value above 0"}, {blur_loss("0", "0.075 0 1 1")}, "render", 0, {}, {}, 0},
        {{"`(blur Source 0.075 2 1 1)` does not"}, {blur_loss("1", "0.075 2 1 1")}, "render", 0, {}, {}, 0},
        {{"with `subpixel` 0 or 1 some large amounts, which leave a value of 1 as it is (`(blur Source 2 2 1 0)` and "
          "`(blur Source 2 2 1 1)` there)"},
         {blur_loss("1", "2 2 1 0")}, "render", 0, {}, {}, 0},
        {{"with `subpixel` 0 or 1 some large amounts"}, {blur_loss("0.5", "2 2 1 0")}, "render", 0, {}, {}, 64},
        {{"`(blur Source 2 2 1 1)` there"}, {blur_loss("1", "2 2 1 1")}, "render", 0, {}, {}, 0},
        {{"`(blur Source 2 2 1 1)` there"}, {blur_loss("0.5", "2 2 1 1")}, "render", 0, {}, {}, 64},
        // An 8-bit picture: exactly one lower from 1 to 15, as it was from 16 up, under a blur that
        // loses the step at 1 and one that keeps 1.
        {{"An 8-bit picture shows it in its darkest values alone: 1 to 15 come out one lower (1 as 0, 15 as 14)"},
         {blurred("0.075 0 1 1")}, "render --in GREY_ONE", 0, {}, {}, 0, -1, "0", true},
        {{"1 to 15 come out one lower (1 as 0, 15 as 14)"}, {blurred("0.075 0 1 1")}, "render --in GREY_FIFTEEN", 0, {},
         {}, 14, -1, "0", true},
        {{"1 to 15 come out one lower (1 as 0, 15 as 14)"}, {blurred("2 2 1 0")}, "render --in GREY_FIFTEEN", 0, {}, {},
         14, -1, "0", true},
        {{"16 to 255 as they were"}, {blurred("0.075 0 1 1")}, "render --in GREY_SIXTEEN", 0, {}, {}, 16, -1, "0",
         true},
        {{"16 to 255 as they were"}, {blurred("2 2 1 0")}, "render --in GREY_SIXTEEN", 0, {}, {}, 16, -1, "0", true},
        {{"(255 stays 255)"}, {blurred("0.075 0 1 1")}, "render --in WHITE_320", 0, {}, {}, 255, -1, "0", true},
        {{"`qhost render` writes its picture at the size of `--in` whatever the control says"},
         {"(define Q_B (Source) (rgba_ok)\n  expand_borders = 1 (boolean ignore)\n  dest = (blur Source 1 0 1 0))\n"},
         "render", 0, {}, {}, -1, 320},
        {{"a check box \"Expand Borders\" for the line above, default as written",
          "`ignore` keeps it from being reported as \"not referenced\""},
         {"(define Q_B (Source) (rgba_ok)\n  expand_borders = 1 (boolean ignore)\n  dest = (blur Source 1 0 1 0))\n"},
         "params", 0, {"checkbox id=50 \"Expand Borders\"", "=> Expand_Borders=1 (0 or 1)"}, {"not referenced"}},

        // Limits.
        {{"a shared name has at most 63 characters", "each effect keeps its own control of that name",
          "A name of more than 63 characters is not shared (\"Q A: shared param name NAME is longer than 63 "
          "characters.\")"},
         named_alike(64), "render --effect 2", 0,
         {"Q A: shared param name " + std::string(64, 'l') + " is longer than 63 characters."}, {}, 64},
        {{"a shared name has at most 63 characters"}, named_alike(63), "render --effect 2", 0, {}, {"longer than"}, 255},
        {{"100 shared names in a plug-in", "\"Too many shared params in PLUGIN (CONTROL=101)\" for each name past the "
          "100th",
          "the plug-in named after the first file"},
         {shared_controls("Q_A", "a", 60), shared_controls("Q_B", "b", 60)}, "params", 0,
         {"Too many shared params in 0 (b41=101)"},
         {"Too many shared params in 0 (b40="}},
        {{"nested 2047 deep is 4095 nodes and is read"}, {nested(2047, "x")}, "params", 0, {}, {}},
        {{"2048 deep (4097 nodes) is refused", "\"In NAME: too many nodes (more than 4096).\""},
         {nested(2048, "x")}, "params", 1, {"In Q N: too many nodes (more than 4096)."}, {}},
        // k1 takes the node of its first use as an argument; assigned above, it needs one more.
        {{"a name used as an argument above its assignment shares that argument's node"},
         {nested(2047, "k1", "", "  k1 = k2\n  k2 = 0.001\n")}, "params", 0, {}, {}},
        {{"one for each assignment (`dest` too)"}, {nested(2047, "k1", "  k2 = 0.001\n  k1 = k2\n")}, "params", 1,
         {"too many nodes (more than 4096)."}, {}},
        {{"540 links are read, 541 are refused"}, {chain(540, false)}, "params", 0, {}, {}},
        {{"540 links are read, 541 are refused", "\"In NAME: the nodes can not be ordered.\""}, {chain(541, false)},
         "params", 1, {"In Q C: the nodes can not be ordered."}, {}},
        {{"only the 4096 nodes limit the chain (2047 links)"}, {chain(2047, true)}, "params", 0, {}, {}},
        {{"only the 4096 nodes limit the chain (2047 links)"}, {chain(2048, true)}, "params", 1,
         {"too many nodes (more than 4096)."}, {}},
        {{"| 90 controls | \"too many params in this genotype (max 90)\""}, {controls(90)}, "params", 0, {}, {}},
        {{"| 90 controls | \"too many params in this genotype (max 90)\""}, {controls(91)}, "params", 1,
         {"too many params in this genotype (max 90)"}, {}},
        {{"a token (a name, a number) has at most 99 characters"},
         {grey("Q_T", "  " + std::string(99, 'a') + " = 1\n", std::string(99, 'a'))}, "params", 0, {}, {}},
        {{"\"get_next_char: token longer than 99 characters: ...\" and the definition is not read"},
         {grey("Q_T", "  " + std::string(100, 'a') + " = 1\n", std::string(100, 'a'))}, "params", 1,
         {"get_next_char: token longer than 99 characters: "}, {}},
        {{"two names alike in their first 31 bytes, letter case set aside, collide (\"effect already in effect "
          "table\")"},
         {grey("Q_0123456789012345678901234567890_X", "", "1"), grey("q_0123456789012345678901234567890_Y", "", "1")},
         "params", 1, {"effect already in effect table"}, {}},
        // Bytes, not letters: fifteen two-byte letters and one more byte end alike at 31.
        {{"| the effect's name has 31 bytes (`\xc3\xa9` takes two) |"},
         {grey("Q_\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
               "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "", "1"),
          grey("Q_\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
               "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x", "", "1")},
         "params", 1, {"effect already in effect table"}, {}},
        {{"collide (\"effect already in effect table\") unless their inputs differ"},
         {grey("Q_0123456789012345678901234567890_X", "", "0.25"),
          grey("q_0123456789012345678901234567890_Y", "", "0.75", "set_alpha_to_one", "Source Matte")},
         "render --param Matte=MATTE", 0, {}, {}, 191},
        {{"Effect names are compared ignoring letter case: `Q_Glow` and `Q_GLOW` in one plug-in are the same effect "
          "given twice, and the plug-in is not read",
          "Error: Effect Q GLOW: some version already in table!",
          "Fatal Error: Q GLOW: effect already in effect table.  Probably duplicated in def file."},
         {grey("Q_Glow", "", "1"), grey("Q_GLOW", "", "1")}, "params", 1,
         {"[Quorvane Plug-ins Error] Error: Effect Q GLOW: some version already in table!\n",
          "[Quorvane Plug-ins Fatal Error] Fatal Error: Q GLOW: effect already in effect table.  Probably duplicated in "
          "def file.\n"},
         {}},
        {{"`(+ (+ ... (+ Source 0.001) ...) 0.001)` nested 200 deep renders"}, {nested(200, "0.001")}, "render", 0,
         {}, {}},
        {{"201 deep it is read, and then every render fails outright, `qhost render` ending with status 1 and no "
          "picture",
          "`qhost render` says \"qhost render: the render failed (error 512)\" (`qhost widgets` likewise) and exits "
          "with status 1, and no picture is written (a file already at `--out` is left as it was)"},
         {nested(201, "0.001")}, "render", 1,
         {"eval_nodes_array overflow", "qhost render: the render failed (error 512)\n"}, {}},
        {{"(`qhost widgets` likewise)"}, {nested(201, "0.001")}, "widgets", 1,
         {"qhost widgets: the render failed (error 512)\n"}, {}},
        {{"a chain of 300 assignments as above is read but fails at render"}, {chain(300, false)}, "render", 1,
         {"eval_nodes_array overflow"}, {}},
        {{"a call whose arguments are only numbers and controls is worked out once per frame and does not count"},
         {"(define Q_N (Source) (rgba_ok)\n  k = 0.001\n  dest = (+ Source " + nest(300, "k", "0.001") + "))\n"},
         "render", 0, {}, {}},
        {{"an image node (`blur`, `glow`, ...) counts as one, whatever its image argument holds"},
         {blurred(199, 199)}, "render", 0, {}, {}},
        {{"an image node (`blur`, `glow`, ...) counts as one"}, {blurred(200, 1)}, "render", 1,
         {"eval_nodes_array overflow"}, {}},

        // Statuses, and the wrapping divisions.
        {{"Wrong use makes `qhost` exit with status 2 before anything is rendered", "`--png-level 12`"},
         {grey("Q_T", "", "1")}, "render --png-level 12", 2, {"--png-level takes 0 to 9"}, {}},
        {{"makes `qhost render` and `qhost widgets` exit with status 3: the picture is still written"},
         {"(define Q_T (Source) (rgba_ok)\n  dest = (time_warp (* Source 0.5) 0 0))\n"}, "render", 3,
         {"time_warp: first arg must be a clip.", "the engine reported 1 error during the render"}, {}},
        {{"`(/ (+ x 130) 256)` gives about -0.49, not 0.51 (130 wraps around to -126)",
          "`(/ (+ x 130) 256)` gives about -0.49 (130 wraps around to -126)"},
         {grey("Q_W", "  v = (+ (/ (+ x 130) 256) 1)\n", "v")}, "render", 0, {}, {}, 130},
        {{"`(big_mult (+ x 130) 0.00390625)` is about 0.51"},
         {grey("Q_W", "  v = (big_mult (+ x 130) 0.00390625)\n", "v")}, "render", 0, {}, {}, 130},

        // The node reference's spread of a blurred edge.
        {{"The near-Gaussian is three box passes, so where r is a whole multiple of 3 its sigma is √(r/3 × (r/3 + 1)): "
          "1.41 pixels for r = 3 (`(blur Source 0.075 2 1 1)` on a 320-pixel frame) where the formula gives 1.5"},
         {spread("0.075 2 1 1")}, "render --in RAMP_320", 0, {}, {}, 72},
        {{"2.45 for r = 6 (`(blur Source 0.15 2 1 1)` there) where it gives 2.5"}, {spread("0.15 2 1 1")},
         "render --in RAMP_320", 0, {}, {}, 217},
        {{"1.16 for 1.22 (`(blur Source 0.05 1 1 1)` on a 320-pixel frame, r = 2)"}, {spread("0.05 1 1 1")},
         "render --in RAMP_320", 0, {}, {}, 48},
        {{"0.81 for 0.88 (`(blur Source 0.025 0 1 1)` there, r = 1)"}, {spread("0.025 0 1 1")}, "render --in RAMP_320",
         0, {}, {}, 24},

        // The help's pointer to each subcommand's.
        {{"`qhost --help` lists its subcommands, and `qhost SUBCOMMAND --help` tells a subcommand's options."}, {},
         "--help", 0,
         {"usage: qhost params", "\n       qhost drag ", "qhost SUBCOMMAND --help tells a subcommand's options."}, {}},
        {{"`qhost SUBCOMMAND --help` tells a subcommand's options"}, {}, "drag --help", 0,
         {"usage: qhost drag", "Exits 1 when no handle"}, {}},

        // A check box's default, and a value set later.
        {{"A check box's default is the written value with its fraction dropped",
          "`b = 0.5 (boolean)` (0.6 and 0.99 alike) is published unchecked and gives 0"},
         {check_box("0.5")}, "params", 0, {"=> B=0 (0 or 1)"}, {}},
        {{"(0.6 and 0.99 alike) is published unchecked"}, {check_box("0.6")}, "params", 0, {"=> B=0 (0 or 1)"}, {}},
        {{"(0.6 and 0.99 alike) is published unchecked"}, {check_box("0.99")}, "params", 0, {"=> B=0 (0 or 1)"}, {}},
        {{"is published unchecked and gives 0"}, {check_box("0.99")}, "render", 0, {}, {}, 0, -1, "0", true},
        {{"`b = 1.5 (boolean)` is published checked and gives 1"}, {check_box("1.5")}, "params", 0, {"=> B=1 (0 or 1)"},
         {}},
        {{"`b = 1.5 (boolean)` is published checked and gives 1"}, {check_box("1.5")}, "render", 0, {}, {}, 255, -1,
         "0", true},
        {{"Set later, from the host's check box or with `--param B=1`, it is 0 or 1"}, {check_box("0.5")},
         "render --param B=1", 0, {}, {}, 255, -1, "0", true},
        {{"(`qhost` refuses `--param B=0.5`)"}, {check_box("0")}, "render --param B=0.5", 2,
         {"a check box takes 0 or 1, got \"B=0.5\""}, {}},
        {{"default as written, its fraction dropped: `expand_borders = 0.5 (boolean)` is published unchecked"},
         {grey("Q_E", "  expand_borders = 0.5 (boolean ignore)\n", "1")}, "params --profile after_effects", 0,
         {"=> Expand_Borders=0 (0 or 1)"}, {}},
        // A default outside 0 to 1, drawn at half: 128 for 1, where 2 would show as 255 and -1 as 0.
        {{"A default outside 0 to 1 gives 0 or 1 alike: `b = 2 (boolean)`, `b = -1 (boolean)` and `b = 1e9 "
          "(boolean)` are published checked and give 1"},
         {check_box("2")}, "params", 0, {"value=1 => B=1 (0 or 1)"}, {}},
        {{"`b = -1 (boolean)`"}, {check_box("-1")}, "params", 0, {"value=1 => B=1 (0 or 1)"}, {}},
        {{"`b = 1e9 (boolean)` are published checked"}, {check_box("1e9")}, "params", 0,
         {"value=1 => B=1 (0 or 1)"}, {}},
        {{"are published checked and give 1"}, {grey("Q_B", "  b = 2 (boolean)\n", "(* b 0.5)")}, "render", 0, {},
         {}, 128},
        {{"are published checked and give 1"}, {grey("Q_B", "  b = -1 (boolean)\n", "(* b 0.5)")}, "render", 0, {},
         {}, 128},
        {{"`b = -0.5 (boolean)` is published unchecked and gives 0"}, {check_box("-0.5")}, "params", 0,
         {"value=0 => B=0 (0 or 1)"}, {}},
        {{"`expand_borders = 2 (boolean)` checked), and the expression may read it, as 0 or 1"},
         {grey("Q_E", "  expand_borders = 2 (boolean)\n", "(* expand_borders 0.5)")}, "params --profile after_effects",
         0, {"value=1 => Expand_Borders=1 (0 or 1)"}, {}},
        {{"and the expression may read it, as 0 or 1"},
         {grey("Q_E", "  expand_borders = 2 (boolean)\n", "(* expand_borders 0.5)")}, "render --profile after_effects",
         0, {}, {}, 128},
        {{"it gets no host control and the output always keeps the layer's size; the expression still receives its "
          "default as a check box's, 0 or 1"},
         {grey("Q_E", "  expand_borders = 2 (boolean)\n", "(* expand_borders 0.5)")}, "render --profile final_cut", 0,
         {}, {}, 128},
        {{"the expression still receives its default as a check box's, 0 or 1"},
         {grey("Q_E", "  expand_borders = 0.5 (boolean)\n", "(+ 0.25 expand_borders)")}, "render --profile fusion", 0,
         {}, {}, 64},

        // The center kinds make no widget (with_center_kinds adds one row a kind); another kind
        // draws at the point.
        {{"which the host draws over the picture and the user drags"},
         {grey("Q_W",
               "  centre = [360 243] (screen widget center_radius.center)\n"
               "  radius = 0.1 (widget center_radius.radius)\n",
               "(* 0 (+ radius (element_of centre 0)))")},
         "widgets", 0, {}, {}, 230, -1, "0", true},
        {{"no \"Show ...\" check box is added"}, {centre_point("screen widget cross_circle.center")},
         "params --profile after_effects", 0, {"=> Centre_XY=160,120 ("}, {"Show_"}},
        {{"`qhost drag` finds no handle there"}, {centre_point("screen widget star8.center")},
         "drag --from 160,120 --to 170,130", 1, {"qhost drag: no widget handle at 160,120", "Centre XY=160,120\n"}, {}},
        {{"A `screen` point with `pointer_set` and no clause gets `cross_circle.center`, so nothing either."},
         {centre_point("screen pointer_set")}, "widgets", 0, {}, {}, 0, -1, "0", true},
        {{"gets `cross_circle.center`, so nothing either"}, {centre_point("screen pointer_set")},
         "params --profile after_effects", 0, {"=> Centre_XY=160,120 ("}, {"Show_"}},
        {{"gets `cross_circle.center`, so nothing either"}, {centre_point("screen pointer_set")},
         "drag --from 160,120 --to 170,130", 1, {"qhost drag: no widget handle at 160,120"}, {}},
    });
    // A claim's number in a failure trace is its place in this vector, with the hand-written rows
    // first and the center-kind rows after them.
    return rows;
}

// What one claim's run left behind. picture is true only when out.png no longer holds the
// placeholder. red and width stay -1 unless that file could then be read as a PNG.
struct outcome {
    int status = -1;
    std::string said;   // standard output, then standard error
    bool picture = false;
    int red = -1;
    int width = -1;
};

// The red of the picture's centre and its width; -1 when it cannot be read.
void read_centre(const std::string &path, outcome &o)
{
    // libpng's simplified reader. Either step failing leaves red and width at -1, which fails any
    // row that checks them.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return;
    // Set between the two calls, this format has the reader convert whatever the file holds into
    // four 8-bit channels, red first, so a grey or palette file is read the same way.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return;
    // Red is the first of the four bytes of pixel (width / 2, height / 2): (160, 120) on a 320 ×
    // 240 picture, and (48, 8) on HALVES.
    o.red = pixels[4 * (size_t(image.height / 2) * image.width + image.width / 2)];
    o.width = int(image.width);
}

// A picture the claims name in their options, 8 bits a channel.
struct picture {
    const char *name;
    unsigned width, height;
    // The callback writes one pixel's four bytes into a buffer zeroed beforehand, so any channel
    // it leaves alone is 0. MATTE, for example, is opaque red with green and blue at 0.
    void (*pixel)(unsigned x, unsigned y, unsigned width, unsigned height, png_byte rgba[4]);
};

// The same rising red every 16 pixels across (or down) the picture, its centre at 128: one step
// up of 16 is a pixel, so a quarter pixel shows as 4.
png_byte sawtooth(unsigned at, unsigned size) { return png_byte(((at + 8 - size / 2) % 16) * 16); }

// Sets the three colour bytes to v and alpha to 255. GREY_ONE's 1 is the darkest value the 8-bit
// rows check.
void grey_of(png_byte v, png_byte c[4])
{
    c[0] = c[1] = c[2] = v;
    c[3] = 255;
}

const std::vector<picture> &pictures()
{
    // Options name a picture by these words, case and all. command_line writes a picture only when
    // its name occurs and replaces every occurrence, so no name may occur inside another one or in
    // a control name beside it. "Matte=" never matches MATTE, because the search is
    // case-sensitive.
    static const std::vector<picture> all = {
        // A layer input: opaque red.
        {"MATTE", 16, 8, [](unsigned, unsigned, unsigned, unsigned, png_byte c[4]) { c[0] = c[3] = 255; }},
        // Half transparent, straight: (200, 100, 50) of alpha 128.
        {"HALF", 16, 8,
         [](unsigned, unsigned, unsigned, unsigned, png_byte c[4]) {
             c[0] = 200;
             c[1] = 100;
             c[2] = 50;
             c[3] = 128;
         }},
        // Its left half red, its right half blue, opaque.
        {"HALVES", 96, 16,
         [](unsigned x, unsigned, unsigned w, unsigned, png_byte c[4]) {
             // On the 96-wide HALVES, columns 0 to 47 are red and 48 to 95 are blue.
             c[x < w / 2 ? 0 : 2] = 255;
             c[3] = 255;
         }},
        {"RAMP_ACROSS", 2048, 16,
         [](unsigned x, unsigned, unsigned w, unsigned, png_byte c[4]) {
             // sawtooth(x, 2048) is 128 at the centre column 1024, since (1024 + 8 - 1024) mod 16
             // is 8, times 16; it is 144 one pixel to the right. Below 1016 the unsigned sum
             // wraps, which leaves the remainder by 16 unchanged because 2^32 is a multiple of 16.
             c[0] = sawtooth(x, w);
             c[3] = 255;
         }},
        {"RAMP_DOWN", 2048, 16,
         [](unsigned, unsigned y, unsigned, unsigned h, png_byte c[4]) {
             // Rises down the 16 rows instead: the centre row 8 is 128. Every column is the same.
             c[0] = sawtooth(y, h);
             c[3] = 255;
         }},
        {"RAMP_320", 320, 16,
         [](unsigned x, unsigned, unsigned w, unsigned, png_byte c[4]) {
             // The same rise across a 320-wide frame; the spread rows read its centre column 160.
             c[0] = sawtooth(x, w);
             c[3] = 255;
         }},
        // Opaque greys over a whole 320 x 240 layer, where a blur's lost step shows in 8 bits.
        {"GREY_ONE", 320, 240, [](unsigned, unsigned, unsigned, unsigned, png_byte c[4]) { grey_of(1, c); }},
        {"GREY_FIFTEEN", 320, 240, [](unsigned, unsigned, unsigned, unsigned, png_byte c[4]) { grey_of(15, c); }},
        {"GREY_SIXTEEN", 320, 240, [](unsigned, unsigned, unsigned, unsigned, png_byte c[4]) { grey_of(16, c); }},
        {"WHITE_320", 320, 240, [](unsigned, unsigned, unsigned, unsigned, png_byte c[4]) { grey_of(255, c); }},
    };
    return all;
}

void write_picture(const picture &p, const std::string &path)
{
    // The simplified writer takes the 8-bit RGBA rows packed with no padding, since the stride
    // passed is 0.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = p.width;
    image.height = p.height;
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(4 * size_t(p.width) * p.height, 0);
    for (unsigned y = 0; y < p.height; y++)
        for (unsigned x = 0; x < p.width; x++)
            p.pixel(x, y, p.width, p.height, &pixels[4 * (size_t(y) * p.width + x)]);
    // ASSERT_TRUE only leaves write_picture, so the caller goes on and runs the command without
    // the picture.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << path;
}

// What stands at a picture's name before a claim's run: a failed render must leave it.
const std::string picture_before = "not a picture";

// A claim's qhost command line (its arguments, quoted for the shell), with its files written in
// `dir`; `picture` gets the path of the picture it may write.
std::string command_line(const claim &c, const std::string &dir, std::string &picture_path)
{
    fs::create_directories(dir);
    // The subcommand is the command's first word. "--help", which has no blank, is taken whole and
    // gets no options.
    std::string command = c.command.substr(0, c.command.find(' '));
    for (size_t i = 0; i < c.definitions.size(); i++) {
        // The first definition is named after the plug-in and the rest 1.def, 2.def and so on, in
        // order. Under the default, three definitions make 0.def, 1.def and 2.def.
        const std::string file = dir + "/" + (i == 0 ? c.plugin : std::to_string(i)) + ".def";
        write_file(file, c.definitions[i]);
        // Each path is single-quoted, so blanks in dir stay inside one shell word.
        command += " '" + file + "'";
    }
    if (c.command.find(' ') != std::string::npos) {
        // Keeps its leading blank, so it can be appended to command as it is.
        std::string options = c.command.substr(c.command.find(' '));
        for (const picture &p : pictures()) {
            // quoted is the picture's path in single quotes, which replaces every occurrence of
            // the name.
            const std::string name = p.name, quoted = "'" + dir + "/" + name + ".png'";
            if (options.find(name) == std::string::npos)
                continue;
            write_picture(p, dir + "/" + name + ".png");
            // The search resumes past the inserted text because the quoted path itself ends in the
            // name. "--param Matte=MATTE" becomes "--param Matte='DIR/MATTE.png'", and searching
            // from the start of the replacement would find MATTE again and again.
            for (size_t at = options.find(name); at != std::string::npos; at = options.find(name, at + quoted.size()))
                options.replace(at, name.size(), quoted);
        }
        command += options;
    }
    // A file stands at the picture's name already: a failed render must leave it.
    picture_path = dir + "/out.png";
    write_file(picture_path, picture_before);
    // render writes to out.png through --out and widgets through --overlay. params, drag and help
    // get neither, so their placeholder stays.
    if (c.command.compare(0, 6, "render") == 0)
        command += " --out '" + picture_path + "'";
    else if (c.command.compare(0, 7, "widgets") == 0)
        command += " --overlay '" + picture_path + "'";
    // "params --profile P" with one definition gives "params 'DIR/0.def' --profile P": the options
    // always follow the files.
    return command;
}

outcome outcome_of(const qhost_result &r, const std::string &picture_path)
{
    outcome o;
    // Standard output first, then standard error; which stream carries a text is not checked.
    o.said = r.out + r.err;
    o.status = r.code;
    // Any change to the file counts as a picture, even one that is not a readable PNG; red and
    // width then stay -1.
    o.picture = read_file(picture_path) != picture_before;
    if (o.picture)
        read_centre(picture_path, o);
    return o;
}

// A claim run in a qhost of its own, its files in `dir`.
outcome run(const claim &c, const std::string &dir)
{
    std::string picture_path;
    const std::string line = command_line(c, dir, picture_path);
    // run_qhost gets the program, the argument line and dir/run. Its text and exit code become the
    // outcome.
    return outcome_of(run_qhost(QHOST_PROGRAM, line, dir + "/run"), picture_path);
}

// Each row run in a folder of its own under `folder`, several at once.
template <typename Row>
auto run_rows(const std::vector<Row> &rows, const std::string &folder)
{
    // decltype only names the type that run returns for this row type, outcome or readme_outcome.
    // rows[0] is not evaluated there, so it is not read even when rows is empty.
    std::vector<decltype(run(rows[0], std::string()))> outcomes(rows.size());
    // run_on_threads calls the lambda once per index, several at a time. outcomes is sized
    // beforehand so that each call writes only its own slot. The folder is named by the row's
    // index in rows as passed.
    run_on_threads(rows.size(), [&](size_t i) {
        outcomes[i] = run(rows[i], env_record->made.root + "/" + folder + "/" + std::to_string(i));
    });
    return outcomes;
}

// Each quotation on the page (flowed), and each text among what a program said.
void expect_claimed(const std::string &page, const std::vector<std::string> &quotes, const std::string &said,
                    const std::vector<std::string> &texts)
{
    // page must already be flowed, and each quotation is flowed here. The texts said are searched
    // as written.
    for (const std::string &words : quotes)
        EXPECT_NE(page.find(flowed(words)), std::string::npos) << "the page no longer says: " << words;
    for (const std::string &t : texts)
        EXPECT_NE(said.find(t), std::string::npos) << "not said: " << t;
}

// The claims in four shards, each a test of its own, so that ctest runs them side by side.
constexpr int CLAIM_SHARDS = 4;
// Parameterised by the shard number, 0 to 3, from the Range below.
class PageClaimShard : public ::testing::TestWithParam<int> {};

TEST_P(PageClaimShard, ThePagesSayWhatQhostDoes)
{
    const std::string language = read_file(CORVID_LANGUAGE_PAGE), nodes = read_file(CORVID_NODES_REFERENCE);
    // A missing or empty page stops the shard before any qhost runs.
    ASSERT_FALSE(language.empty());
    ASSERT_FALSE(nodes.empty());
    // The two flowed pages are joined with a line feed, which no flowed quotation holds, so a
    // quotation cannot match across the end of one page and the start of the other.
    const std::string pages = flowed(language) + "\n" + flowed(nodes);
    std::vector<claim> rows;
    std::vector<size_t> numbers;   // each row's place among all the claims
    // Shard k takes claims k, k + 4, k + 8 and so on, so shard 1 runs claims 1, 5, 9 and onwards.
    // numbers keeps each row's place in claims() for the trace.
    for (size_t i = (size_t)GetParam(); i < claims().size(); i += CLAIM_SHARDS) {
        rows.push_back(claims()[i]);
        numbers.push_back(i);
    }
    const std::vector<outcome> outcomes = run_rows(rows, "claims");
    for (size_t i = 0; i < rows.size(); i++) {
        const claim &c = rows[i];
        const outcome &o = outcomes[i];
        // Names the claim's number, its first quotation, the command and everything qhost said. It
        // is added to every failure within this iteration of the loop.
        SCOPED_TRACE("claim " + std::to_string(numbers[i]) + ": \"" + c.page[0] + "\" (qhost " + c.command + "), qhost said:\n" +
                     o.said);
        expect_claimed(pages, c.page, o.said, c.said);
        EXPECT_EQ(o.status, c.status);
        for (const std::string &s : c.not_said)
            EXPECT_EQ(o.said.find(s), std::string::npos) << "said: " << s;
        // Only render and widgets write a picture. Rows running params, drag or help check text
        // and status alone.
        if (c.command.compare(0, 6, "render") == 0 || c.command.compare(0, 7, "widgets") == 0) {
            // A picture is written unless the render failed.
            EXPECT_EQ(o.picture, c.status == 0 || c.status == 3);
            if (c.red >= 0) {
                // A tolerance of 1 absorbs the rounding of V × 255: 0.75 is 191.25, expected as
                // 191. Rows with exact_red, the 8-bit greys and the black widget pictures, get 0.
                EXPECT_NEAR(o.red, c.red, c.exact_red ? 0 : 1);
            }
            // One row sets a width: the expand_borders render, expected at 320.
            if (c.width >= 0) {
                EXPECT_EQ(o.width, c.width);
            }
        }
    }
}

// Makes four tests, one per shard, numbered /0 to /3.
INSTANTIATE_TEST_SUITE_P(PageClaims, PageClaimShard, ::testing::Range(0, CLAIM_SHARDS));

// An opaque 16-bit picture `width` x 8, black left of its middle and white from it.
void write_edge(const std::string &path, unsigned width)
{
    // With the linear format the simplified writer takes 16-bit samples. Every sample starts at
    // 65535, and the colour of columns 0 to width/2 - 1 is set to 0. On 320 the step lies between
    // columns 159 and 160, and alpha is opaque throughout.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = 8;
    image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
    std::vector<png_uint_16> pixels(4 * size_t(width) * image.height, 65535);
    for (unsigned y = 0; y < image.height; y++)
        for (unsigned x = 0; x < width / 2; x++)
            for (int c = 0; c < 3; c++)
                pixels[4 * (size_t(y) * width + x) + c] = 0;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << path;
}

// The red samples of the middle row of a 16-bit RGBA picture, as stored; empty when it is none.
std::vector<double> middle_row(const std::string &path)
{
    std::vector<double> row;
    // Opened in binary mode; a file that is not there returns the empty row at once.
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return row;
    // The low-level reader is used with PNG_TRANSFORM_IDENTITY so that the 16-bit samples come
    // back as stored, unconverted. A libpng error jumps back to the setjmp with a nonzero value,
    // which skips the read and leaves the row empty. The structures are freed on both paths.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        // Anything but 16-bit RGBA, an 8-bit picture for example, also leaves the row empty, and
        // the test's size check then stops that case.
        if (png_get_bit_depth(png, info) == 16 && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGBA) {
            const png_bytep r = png_get_rows(png, info)[png_get_image_height(png, info) / 2];
            for (png_uint_32 x = 0; x < png_get_image_width(png, info); x++)
                row.push_back(r[8 * x] * 256.0 + r[8 * x + 1]);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return row;
}

// The largest difference, in parts of the edge's height, between the blurred edge (its step at
// the middle of the row, r the blur's radius in pixels) and a Gaussian's edge of sigma s, pixel x
// standing at x + 0.5.
double edge_difference(const std::vector<double> &row, double r, double s)
{
    // middle is width / 2, the first white column, and reach grows with r: r = 3 gives 7, so
    // columns 153 to 167 of a 320-wide row are compared. low and high are the row at the window's
    // two ends, taken as the edge's foot and top, so the difference there is 0 by construction.
    const int middle = (int)row.size() / 2, reach = (int)(1.2 * r) + 4;
    const double low = row[middle - reach], high = row[middle + reach];
    // Keeps the largest absolute difference, in parts of high - low.
    double worst = 0;
    for (int x = middle - reach; x <= middle + reach; x++) {
        // Pixel x is taken at x + 0.5, so the step sits at position middle. The last black
        // column's centre is half a pixel to its left, and its Gaussian value 0.5 erfc(0.5 / (s
        // √2)) is a little under a half.
        const double gaussian = 0.5 * std::erfc(-(x + 0.5 - middle) / (s * std::sqrt(2.0)));
        worst = std::max(worst, std::abs((row[x] - low) / (high - low) - gaussian));
    }
    return worst;
}

// The least largest difference from a Gaussian's edge, over the sigmas near `around`.
double best_fit_difference(const std::vector<double> &row, double r, double around)
{
    // A golden-section search between 0.7 and 1.3 times around. Each pass keeps 0.618 of the
    // interval, the part beside the better of the two inner points, so 80 passes shrink it by a
    // factor of about 2e-17, below a double's resolution. It assumes the difference falls and then
    // rises across that span.
    double a = 0.7 * around, b = 1.3 * around;
    for (int i = 0; i < 80; i++) {
        const double m1 = a + (b - a) * 0.382, m2 = a + (b - a) * 0.618;
        if (edge_difference(row, r, m1) < edge_difference(row, r, m2))
            b = m2;
        else
            a = m1;
    }
    return edge_difference(row, r, (a + b) / 2);
}

// A sharp edge blurred across by each filter shape, on the frame widths and radii where the
// differences are largest, set against the Gaussian that fits it best and against the one of the
// table's sigma.
TEST(PageClaims, ABlurredEdgeIsAsNearAGaussianAsTheNodeReferenceSays)
{
    // The page is flowed, but the two quotations are searched as written, so each must stay free
    // of line ends and doubled blanks.
    const std::string page = flowed(read_file(CORVID_NODES_REFERENCE));
    for (const char *words :
         {"Against the one that fits it best (the sigma that makes the largest difference least), the "
          "near-Gaussian's edge is within 1% of the edge's height from r = 4 pixels up and the tent's within 2%; "
          "below that, where the edge is a few pixels wide, both differ by up to 5%; the box's differs by up to 5% at "
          "any r.",
          "Against the Gaussian of the table's sigma, the near-Gaussian's differs by up to 1.6% from r = 4 up (most "
          "for r near 4; 1.2% from r = 5) and 6% below, the tent's by up to 2% and 7%, the box's by up to 6%."})
        EXPECT_NE(page.find(words), std::string::npos) << "the page no longer says: " << words;
    // shape is the blur's third argument. The bounds follow the quotations with 2 as the
    // near-Gaussian, 1 as the tent and 0 as the box. For shape 2, best and table are 5 and 6 below
    // r = 4, 1 and 1.6 at 4, and 1 and 1.2 above.
    const struct {
        int shape, width;
        double r;
        double best, table;  // the page's bounds, in percent, against the two Gaussians
    } cases[] = {
        {2, 320, 1, 5, 6},  {2, 320, 2, 5, 6},     {2, 320, 3, 5, 6},     {2, 320, 4, 1, 1.6},
        {2, 720, 7, 1, 1.2}, {2, 320, 40, 1, 1.2}, {1, 720, 1, 5, 7},     {1, 720, 3, 5, 7},
        {1, 720, 5, 2, 2},  {1, 320, 13, 2, 2},    {0, 320, 3, 5, 6},     {0, 720, 9, 5, 6},
        {0, 1920, 98, 5, 6},
    };
    // Thirteen cases.
    const size_t count = sizeof cases / sizeof cases[0];
    std::vector<std::vector<double>> rows(count);
    const std::string dir = env_record->made.root + "/edges";
    fs::create_directories(dir);
    // Three edge pictures serve every case; each case reads the one for its frame width.
    for (int width : {320, 720, 1920})
        write_edge(dir + "/edge" + std::to_string(width) + ".png", (unsigned)width);
    // The cases render side by side, each writing only its own rows[i].
    run_on_threads(count, [&](size_t i) {
        const auto &c = cases[i];
        const std::string stem = dir + "/" + std::to_string(i);
        char amount[32];
        // The amount is r pixels times 8 over the frame width: r = 3 on 320 gives 0.075, the
        // amount the spread rows quote for r = 3. "%.9g" writes 7 on 720 as 0.0777777778. The blur
        // is given as [amount 0], its second element 0.
        std::snprintf(amount, sizeof amount, "%.9g", c.r * 8 / c.width);
        write_file(stem + ".def", std::string("(define Q_E (Source) (rgba_ok) dest = (blur Source [") + amount +
                                      " 0] " + std::to_string(c.shape) + " 1 1))\n");
        // Each case renders into stem.png, with stem as run_qhost's third argument. The status is
        // not checked: a failed render shows up as an empty row.
        run_qhost(QHOST_PROGRAM,
                  "render '" + stem + ".def' --in '" + dir + "/edge" + std::to_string(c.width) + ".png' --out '" +
                      stem + ".png'",
                  stem);
        rows[i] = middle_row(stem + ".png");
    });
    for (size_t i = 0; i < count; i++) {
        const auto &c = cases[i];
        SCOPED_TRACE("filter_shape " + std::to_string(c.shape) + ", r = " + std::to_string(c.r) + " on a " +
                     std::to_string(c.width) + "-pixel frame");
        // ASSERT_EQ stops the test here on an empty or short row, since edge_difference reads the
        // row as far as middle ± reach.
        ASSERT_EQ(rows[i].size(), (size_t)c.width);
        // The table's sigma for each shape: r/3 + 0.5 for 2, r/√6 + 0.4 for 1 and r/√3 + 0.3 for
        // 0. Shape 2 with r = 3 gives 1.5, the figure the spread claim sets against the measured
        // 1.41.
        const double sigma = c.shape == 2 ? c.r / 3 + 0.5 : c.shape == 1 ? c.r / std::sqrt(6.0) + 0.4
                                                                         : c.r / std::sqrt(3.0) + 0.3;
        // Both differences are in percent of the edge's height, so they compare directly with the
        // page's bounds in the case.
        const double table = 100 * edge_difference(rows[i], c.r, sigma);
        const double best = 100 * best_fit_difference(rows[i], c.r, sigma);
        // The bounds are strict: a difference equal to the page's figure fails.
        EXPECT_LT(best, c.best);
        EXPECT_LT(table, c.table);
        // The search bracket holds the table's sigma, so where the difference has a single minimum
        // over it, the best fit found is no worse than the table's.
        EXPECT_LE(best, table);
    }
    // Near r = 4 the near-Gaussian is within 1% of the one that fits it best alone: the page names
    // the Gaussian it is set against for that.
    EXPECT_GT(100 * edge_difference(rows[3], cases[3].r, cases[3].r / 3 + 0.5), 1);
}

// What the README says of corvid's list of plug-in folders, of trying an installed custom effect
// and of the logs of a configuration folder without settings, each claim run in a configuration
// directory of its own.
struct readme_claim {
    // The texts in said are searched as written, with no tokens replaced, so they quote the ends
    // of paths such as /one/My_Copy.so.
    std::vector<std::string> readme;   // words of the README
    std::string config;                // "custom": settings with one custom effect, the template module and
                                       // install_dirs.txt; "bare": a folder without settings; "missing": none;
                                       // "file": a file where the folder should be
    std::string install_dirs;          // custom: the list (none when empty), where DIR1 and DIR2 stand for two
                                       // plug-in folders of the claim and NODIR for one that does not exist
    std::string program;               // "corvid", "long-install corvid" (its copy in long_install(), LONG),
                                       // "qhost" rendering a definition, or "qhost ARGS" (where
                                       // DIR1 ... stand for their folders); steps joined by " && " run in turn
    int status;                        // the program's exit status
    // Every step appends to one err file, so a later step's messages follow an earlier one's.
    std::vector<std::string> said;     // each on standard error
    std::vector<std::string> made;     // files there afterwards: CONFIG, DIR1, DIR2, NODIR and LONG stand for
                                       // their folders
    std::vector<std::string> not_made; // files not there
};

const std::vector<readme_claim> &readme_claims()
{
    static const std::vector<readme_claim> rows = {
        {{"`install_dirs.txt` lies in the configuration directory beside `q_config.text` and lists one folder a line",
          "a carriage return before the line end is dropped", "An empty line is passed over with a note"},
         "custom", "DIR1\n\nDIR2\r\n", "corvid", 0, {"Skipping empty line 2 of installer history file"},
         {"DIR1/My_Copy.so", "DIR2/My_Copy.so"}, {}},
        {{"any other line that does not start with `/` (a relative folder, a `#` comment) ends the run before "
          "anything is installed, with exit 1"},
         "custom", "DIR1\n# plug-in folders\n", "corvid", 1,
         {"line 2: folder # plug-in folders is not an absolute path; nothing installed."}, {}, {"DIR1/My_Copy.so"}},
        {{"any other line that does not start with `/` (a relative folder, a `#` comment) ends the run"}, "custom",
         "DIR1\nplugins\n", "corvid", 1, {"line 2: folder plugins is not an absolute path"}, {}, {"DIR1/My_Copy.so"}},
        {{"as does a line holding a NUL byte"}, "custom", "DIR1\nDIR2/x" + std::string(1, '\0') + "y\n", "corvid", 1,
         {"line 2: folder ", "/two/x\\x00y holds a NUL byte; nothing installed."}, {}, {"DIR1/My_Copy.so", "DIR2/x"}},
        {{"with a custom effect to install, a file that lists no folder (empty, or empty lines only)"}, "custom",
         "\r\n", "corvid", 1,
         {"lists no folder; list the folders to install into there, one a line; nothing installed."}, {}, {}},
        {{"an absolute path taken as it stands (blanks are part of it"}, "custom", "DIR1 \n", "corvid", 1,
         {"Can't open output file"}, {}, {"DIR1/My_Copy.so"}},
        {{"A folder is not made: one that does not exist ends the run with exit 1 at the first copy into it (the "
          "folders listed before it keep what was installed there)"},
         "custom", "DIR1\nNODIR\nDIR2\n", "corvid", 1, {"Can't open output file"}, {"DIR1/My_Copy.so"},
         {"NODIR", "DIR2/My_Copy.so"}},
        {{"as a folder without settings is", "In a folder without settings it writes its logs as usual "
          "(`q_error_log.txt`, and the report `q_log.text` after the first render)"},
         "bare", "", "qhost", 0, {"Failed opening config file", "No such file or directory"},
         {"CONFIG/q_error_log.txt", "CONFIG/q_log.text"}, {}},
        {{"`corvid` (`build/src/installer/corvid`) then installs each custom effect as `<folder>/<name>.so`",
          "`qhost` loads no plug-in module: it reads definition files, and refuses a compiled module given in their "
          "place, with exit code 1",
          "is a compiled module, not a definition file; qhost reads definitions only: give it a file holding the "
          "effect's (define ...) form (an installed custom effect's is in q_config.text)\""},
         "custom", "DIR1\n", "corvid && qhost params DIR1/My_Copy.so", 1,
         {"/one/My_Copy.so is a compiled module, not a definition file; qhost reads definitions only: give it a file "
          "holding the effect's (define ...) form (an installed custom effect's is in q_config.text)\n"},
         {"DIR1/My_Copy.so"}, {}},
        {{"an install whose `share/QuorvaneAE` path passes 1023 bytes has none, "
          "even where the machine hive names a short `ConfigDir` (a link), and there `corvid` installs nothing and "
          "exits 1, saying to list the folders in `install_dirs.txt`"},
         "custom", "", "long-install corvid", 1,
         {"ERROR: this install's path is too long for its plug-in folder to be taken; list the folders to install "
          "into in ",
          "/config/install_dirs.txt, one a line; nothing installed."},
         {}, {"LONG/lib/QuorvaneAE/Plug-ins/My_Copy.so", "CONFIG/install_dirs.txt"}},
        {{"where the folder is missing or is not a folder, it writes no log and makes nothing"}, "missing", "",
         "qhost", 0, {"No such file or directory"}, {}, {"CONFIG"}},
        {{"where the folder is missing or is not a folder, it writes no log and makes nothing",
          "(\"No such file or directory\", \"Not a directory\")"},
         "file", "", "qhost", 0, {"Not a directory"}, {"CONFIG"}, {}},
    };
    return rows;
}

// made[k] and not_made[k] tell whether the k-th file of the claim's lists exists after the run,
// with tokens replaced.
struct readme_outcome {
    int status = -1;
    std::string said;
    std::vector<bool> made, not_made;
};

// An install of corvid alone whose share/QuorvaneAE has a path of 1024 bytes, one past what a
// configuration directory takes, with its plug-in folder. Made before the claims run side by side:
// a copy another claim's child held open for writing could not be run ("Text file busy").
const std::string &long_install()
{
    // Built by the first call only, as a function-local static. The test calls long_install() in
    // its first assertion, on the main thread, before run_rows starts running rows side by side.
    static const std::string prefix = [] {
        const std::string share = "/share/QuorvaneAE";
        std::string p = env_record->made.root + "/long-install";
        // Adds "/" and up to 200 letters until p and share reach exactly 1024 bytes; left counts
        // the bytes still to add, the slash among them. The guard keeps the last part from being a
        // bare slash: with left at 202, part would be 200 and leave 1, so it takes 199 and leaves
        // 2 for a final "/p".
        while (p.size() + share.size() < 1024) {
            const size_t left = 1024 - share.size() - p.size();
            size_t part = std::min<size_t>(200, left - 1);
            if (left - 1 - part == 1)  // else the last part would have no letter
                part--;
            p += "/" + std::string(part, 'p');
        }
        // The share and plug-in folders exist beside the copy of corvid under bin. The
        // long-install row expects no My_Copy.so in the plug-in folder afterwards.
        fs::create_directories(p + share);
        fs::create_directories(p + "/lib/QuorvaneAE/Plug-ins");
        fs::create_directories(p + "/bin");
        // The copy is placed in the long install's bin, the program the "long-install corvid" step
        // runs.
        fs::copy_file(CORVID_PROGRAM, p + "/bin/corvid");
        return p;
    }();
    return prefix;
}

readme_outcome run(const readme_claim &c, const std::string &dir)
{
    // CONFIG in a row's texts stands for this folder, so CONFIG/install_dirs.txt names
    // config/install_dirs.txt.
    const std::string config = dir + "/config";
    // Replaces each token with its folder, resuming the search past each inserted path so that
    // text inside a path is not replaced again.
    auto place = [&](std::string text) {
        for (const auto &[name, path] : {std::pair<std::string, std::string>{"CONFIG", config},
                                         {"DIR1", dir + "/one"},
                                         {"DIR2", dir + "/two"},
                                         {"NODIR", dir + "/gone"},
                                         {"LONG", long_install()}})
            for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + path.size()))
                text.replace(at, name.size(), path);
        return text;
    };
    // Both plug-in folders exist for every row, and NODIR's dir/gone never does. config is a file
    // for "file", absent for "missing", and an empty folder for "bare".
    fs::create_directories(dir + "/one");
    fs::create_directories(dir + "/two");
    if (c.config == "file")
        write_file(config, "");
    else if (c.config != "missing")
        fs::create_directories(config);
    if (c.config == "custom") {
        // The settings hold one custom effect, My_Copy, which the rows expect installed as
        // My_Copy.so.
        write_file(config + "/q_config.text", "enable_update_checks: 0\n(define My_Copy (Source) dest = Source)\n");
        fs::copy_file(std::string(CORVID_BINARY_DIR) + "/data/CustomAE.tmpl", config + "/CustomAE.tmpl");
        // An empty list writes no install_dirs.txt at all. The long-install row needs this, since
        // it expects that file not to be made.
        if (!c.install_dirs.empty())
            write_file(config + "/install_dirs.txt", place(c.install_dirs));
    }
    // A hive file naming config as ConfigDir. Each step's environment points
    // QUORVANE_MACHINE_REGISTRY at it, so in "file" and "missing" rows it names a file or nothing.
    write_file(dir + "/hive.ini", "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + config + "\n");
    // The definition that the bare "qhost" step renders.
    write_file(dir + "/copy.def", "(define Q_Copy (Source) (rgba_ok) dest = Source)\n");
    // XDG_CONFIG_HOME points at dir/user, which is never made.
    const std::string environment =
        "QUORVANE_MACHINE_REGISTRY='" + dir + "/hive.ini' XDG_CONFIG_HOME='" + dir + "/user' ";
    std::string command, steps = c.program;
    // Splits the program at " && ": "corvid && qhost params DIR1/My_Copy.so" becomes two steps,
    // each given the environment. They are joined again with " && ", so the shell stops at the
    // first failing step and that step's status is the command's.
    while (!steps.empty()) {
        const size_t and_then = steps.find(" && ");
        const std::string step = steps.substr(0, and_then);
        steps = and_then == std::string::npos ? "" : steps.substr(and_then + 4);
        command += (command.empty() ? "" : " && ") + environment;
        // For "qhost ARGS", substr(5) keeps the blank before ARGS: "qhost params DIR1/My_Copy.so"
        // gives " params DIR1/My_Copy.so", placed after the quoted program.
        if (step == "corvid")
            command += "'" + std::string(CORVID_PROGRAM) + "'";
        else if (step == "long-install corvid")
            command += "'" + long_install() + "/bin/corvid'";
        else if (step == "qhost")
            command += "'" + std::string(QHOST_PROGRAM) + "' render '" + dir + "/copy.def' --out '" + dir + "/out.png'";
        else
            command += "'" + std::string(QHOST_PROGRAM) + "'" + place(step.substr(5));
        // Each step's standard output is dropped and its standard error appended to dir/err, so
        // said holds the errors of every step that ran, in order.
        command += " >/dev/null 2>>'" + dir + "/err'";
    }
    readme_outcome o;
    int status = 0;
    // Runs the whole line through the shell and fills status with the wait status decoded below;
    // the returned output goes unused, everything having been redirected.
    run_command_output(command, &status);
    // A child ended by a signal gives -1, which no row expects.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.said = read_file(dir + "/err");
    for (const std::string &f : c.made)
        o.made.push_back(fs::exists(place(f)));
    for (const std::string &f : c.not_made)
        o.not_made.push_back(fs::exists(place(f)));
    return o;
}

TEST(PageClaims, TheReadmeSaysWhatCorvidAndTheLogsDo)
{
    // Flowed like the language page, so the quotations match across the README's line breaks.
    const std::string readme = read_file(CORVID_README);
    ASSERT_FALSE(readme.empty());
    const std::string page = flowed(readme);
    const std::vector<readme_claim> &rows = readme_claims();
    // This first call builds the long install before run_rows starts its threads, and checks that
    // its share path is exactly 1024 bytes, one past the 1023 the long-install row's quotation
    // names.
    ASSERT_EQ((long_install() + "/share/QuorvaneAE").size(), 1024u);
    // Folders readme/I, apart from the claims' claims/I.
    const std::vector<readme_outcome> outcomes = run_rows(rows, "readme");
    for (size_t i = 0; i < rows.size(); i++) {
        const readme_claim &c = rows[i];
        const readme_outcome &o = outcomes[i];
        SCOPED_TRACE("claim " + std::to_string(i) + ": \"" + c.readme[0] + "\" (" + c.program + "), it said:\n" +
                     o.said);
        expect_claimed(page, c.readme, o.said, c.said);
        EXPECT_EQ(o.status, c.status);
        // made and not_made were filled in the order of the claim's lists, so index k pairs them.
        for (size_t k = 0; k < c.made.size(); k++)
            EXPECT_TRUE(o.made[k]) << "not made: " << c.made[k];
        for (size_t k = 0; k < c.not_made.size(); k++)
            EXPECT_FALSE(o.not_made[k]) << "made: " << c.not_made[k];
    }
}

}  // namespace

// The film types the response reads. The film-type library's reader is not part of this build
// yet: each list holds only its "None" entry (no curves), which gives the plain gamma and gain
// chain. Tests add their own types after entry 0.

#include "nodes/light/film_lut.h"
#include "nodes/light/film_state.h"

namespace {

film_curves none_entry(const char *name)
{
    film_curves f{};
    f.name = name;
    for (int c = 0; c < 3; c++)
        f.exposure_compensation[c] = 1;
    return f;
}

std::vector<film_curves> &film_list(bool print)
{
    std::vector<film_curves> &list = print ? film_state.print_types : film_state.negative_types;
    if (list.empty())
        list.push_back(none_entry(print ? "Print Film: None" : "Neg Film: None"));
    return list;
}

}  // namespace

int film_type_count(bool print) { return (int)film_list(print).size(); }

const film_curves *film_type_at(bool print, int index)
{
    std::vector<film_curves> &list = film_list(print);
    return &list[index >= 0 && (size_t)index < list.size() ? (size_t)index : 0];
}

// The film types the response reads: the negative and print lists of the film-type library.

#include "nodes/film/film_lut.h"

int film_type_count(bool print)
{
    int n = 0;
    if (print)
        print_film_types(&n);
    else
        negative_film_types(&n);
    return n;
}

const film_curves *film_type_at(bool print, int index)
{
    int n = 0;
    film_type *const *list = print ? print_film_types(&n) : negative_film_types(&n);
    if (n <= 0)
        return nullptr;
    return list[index >= 0 && index < n ? index : 0];
}

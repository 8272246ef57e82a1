// The lightning nodes of the light and film family, bound to the registry's keys.

#include <iterator>

#include "genotype/defuns.h"
#include "nodes/light/zap.h"

namespace {

const body_binding bodies[] = {
    {"zap", zap_nodes::zap},
    {"zap_from", zap_nodes::zap_from},
    {"zap_from_mask", zap_nodes::zap_from_mask},
    {"zap_to", zap_nodes::zap_to},
};

}  // namespace

extern const family_bindings zap_bindings = {
    "zap", bodies, std::size(bodies), nullptr, 0, nullptr, 0,
};

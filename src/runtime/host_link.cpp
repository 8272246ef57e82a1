#include "runtime/host_link.h"

namespace {

int not_shown(int, const char *) { return 1; }
int no_abort() { return 0; }
void no_ratio(double) {}
int no_farm() { return 0; }

const host_link no_host = {not_shown, no_abort, no_ratio, no_farm};
const host_link *installed = &no_host;

}  // namespace

const host_link &host_link_services() { return *installed; }

void install_host_link(const host_link *link) { installed = link ? link : &no_host; }

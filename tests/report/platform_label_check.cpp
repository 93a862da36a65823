// Compiled, never run, for several targets: proves at compile time which label each target's
// build carries. Includes nothing but the label's header, so no target's system headers or
// libraries are needed.
#include "report/platform_label.hpp"

namespace {

constexpr bool same_text(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

}  // namespace

static_assert(same_text(belvane::platform_label, BELVANE_EXPECTED_LABEL),
              "this target's build carries another platform label");

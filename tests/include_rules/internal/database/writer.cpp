// Allowed: the room includes its own internal headers.
#include "database/internal/statements.hpp"
#include "database/rows_internal.hpp"

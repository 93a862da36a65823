// Allowed: the room's tests include its internal headers too.
#include "database/internal/statements.hpp"
#include "database/rows_internal.hpp"

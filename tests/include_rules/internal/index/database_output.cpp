// Planted: the index, which may use the database, including a header of its internal folder.
#include "database/internal/statements.hpp"

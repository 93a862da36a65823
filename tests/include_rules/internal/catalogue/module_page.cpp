// Planted: the catalogue, which may use the database, including its internal header.
#include "database/rows_internal.hpp"
